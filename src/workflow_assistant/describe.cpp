/*
 * Turns a workflow graph into a short plain text with one model call and, for the describe action,
 * stores that text in a draft. describe_workflow picks the graph, renders it as JSON, hands it to
 * describe_graph_info and writes the text into its own copy before saving. The model call runs in
 * a spawned coroutine, and a failure there ends as an empty string, not as an error.
 */
#include "workflow_assistant/describe.hpp"

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/text/unicode.hpp"
#include "llm/messages.hpp"
#include "models/workflow.hpp"
#include "secretary/drive/model.hpp"
#include "workflow_actions/engine_access.hpp"
#include "workflows/file_names.hpp"
#include "workflow_assistant/prompt.hpp"
#include "workflow_assistant/texts.hpp"

namespace pelunox::workflow_assistant {

namespace {

// Output limit of one describer call.
constexpr uint32_t kDescriberTokens = 600;

// A model error and a blank answer look the same to the caller: both give an empty string. The
// arguments are taken by value so that the spawned coroutine owns them.
asio::awaitable<std::string> describe_task(std::shared_ptr<const AssistantHandle> app, std::string graph_json,
                                           std::string hint)
{
    std::vector<llm::ChatRequestMessage> input{
        llm::ChatRequestMessage::simple("system", std::string(texts::kDescriberPrompt)),
        llm::ChatRequestMessage::simple("user",
                                        "User request (language hint): " + hint + "\n\nWorkflow JSON:\n" + graph_json)};
    auto answer = co_await app->generate(std::move(input), kDescriberTokens);
    if (!answer)
        co_return std::string();
    co_return std::string(unicode_trim(*answer));
}

// Tries the sources in a fixed order, so a graph sent in the body wins over the draft, and the
// draft over a published copy. A "workflow" member that does not read as a workflow is passed over
// without an error. The id serves only the draft and published lookups; a body graph keeps the id
// it carries.
std::optional<models::Workflow> chosen_workflow(const workflows::WorkflowStore& store, const std::string& workspace,
                                                const std::string& id, const Json& body)
{
    if (body.is_object())
        if (auto member = body.find("workflow"); member != body.end())
            if (auto given = models::Workflow::from_json(*member))
                return std::move(*given);
    if (auto draft = store.get_draft(workspace, id))
        return draft;
    for (auto& [owner, published] : store.all_published())
        if (published.doc.id == id)
            return std::move(published.doc);
    return std::nullopt;
}

}  // namespace

asio::awaitable<std::string> describe_graph_info(std::shared_ptr<const AssistantHandle> app, std::string graph_json,
                                                 std::string hint)
{
    try {
        auto executor = co_await asio::this_coro::executor;
        // use_awaitable rethrows here what the spawned coroutine threw, so the catch below covers
        // the model call too.
        co_return co_await asio::co_spawn(executor, describe_task(std::move(app), std::move(graph_json), std::move(hint)),
                                          asio::use_awaitable);
    } catch (const std::exception&) {
        co_return std::string();
    }
}

asio::awaitable<Result<std::string>> describe_workflow(std::shared_ptr<const AssistantHandle> app,
                                                       std::string workspace, std::string id, Json body)
{
    // Checked before the store is opened. When both names are bad, the workspace is the one
    // reported.
    if (!workflow_actions::single_names(workspace, id))
        co_return workflow_actions::refuse_name(workflows::is_single_name(workspace) ? "workflow id" : "workspace id",
                                                workflows::is_single_name(workspace) ? id : workspace);
    workflows::WorkflowStore store = workflow_actions::workflow_store(*app);
    auto workflow = chosen_workflow(store, workspace, id, body);
    if (!workflow)
        co_return fail(ErrorKind::NotFound, "workflow not found");
    std::string lang;
    if (body.is_object())
        if (auto member = body.find("lang"); member != body.end() && member->is_string())
            lang = member->get<std::string>();
    std::string description = co_await describe_graph_info(app, json_text(workflow->to_json(), 2), std::move(lang));
    workflow->description = description;
    // A body workflow whose own id is not a plain name is described but never stored.
    if (workflows::is_single_name(workflow->id))
        (void)store.save_draft(workspace, *workflow);
    co_return description;
}

}  // namespace pelunox::workflow_assistant
