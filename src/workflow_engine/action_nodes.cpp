/*
 * Runs the nodes whose work happens outside the engine and brings each answer back as text. Each
 * coroutine reads its settings from the node, awaits the outside call and passes one string to
 * finish_node, whose result it returns. The context bag is the state they share with the rest of
 * the run: placeholders are filled from it and results are written to it. A failed outside call is
 * written into that string, so the run goes on; only an unpublished workflow or an incomplete
 * interface node returns an error. File and workspace work goes through run_blocking, with
 * closures that own copies of what they use.
 */
#include "workflow_engine/action_nodes.hpp"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "browser/fetch_text.hpp"
#include "browser/search.hpp"
#include "core/blocking.hpp"
#include "core/text/unicode.hpp"
#include "mcp/manager.hpp"
#include "models/company_ids.hpp"
#include "platform/process.hpp"
#include "skills/skill.hpp"
#include "skills/skill_manager.hpp"
#include "stores/workspace_store.hpp"
#include "workflow_engine/channel_nodes.hpp"
#include "workflow_engine/ops.hpp"
#include "workflow_engine/run_loop.hpp"
#include "workspace_caps/operations.hpp"
#include "workspace_caps/safe_files.hpp"

namespace pelunox::workflow_engine {

namespace {

// Names under which a recipient may be given. interface_arguments fills only the absent ones: with
// recipient "ann", {"phone": "5"} keeps its phone and gains "ann" under the other six.
constexpr std::array<const char*, 7> kRecipientKeys = {"to", "peer", "target", "chatId", "chat_id", "phone",
                                                       "address"};
// The colon belongs to the prefix, so "workspace:ab" leaves the workspace id "ab" once it is cut
// off.
constexpr std::string_view kWorkspaceChannel = "workspace:";

// An absent key or a value that is not a string counts as no text. blank_counts decides about
// whitespace alone: "  " is accepted when it is true and refused when it is false.
bool non_empty_text(const Json& args, const char* key, bool blank_counts)
{
    auto it = args.find(key);
    if (it == args.end() || !it->is_string())
        return false;
    const auto& text = it->get_ref<const std::string&>();
    return blank_counts ? !text.empty() : !unicode_trim(text).empty();
}

// Blank text is no content, but a blank file name still is, as only the text is trimmed. So
// {"text": " "} gets the context's text later, while {"text": " ", "file": "a.pdf"} is left alone.
bool has_message_content(const Json& args)
{
    return non_empty_text(args, "text", false) || non_empty_text(args, "file_path", true) ||
           non_empty_text(args, "file", true);
}

// How a nested run that started ended, from its record.
std::string nested_outcome(const std::string& workflow_id, const std::string& run_id,
                           const std::optional<models::WorkflowRun>& record)
{
    // The run did take place, so its id is reported even though its end is unknown.
    if (!record)
        return fmt::format("sub-workflow {} ran as run {}, whose record cannot be read", workflow_id, run_id);
    switch (record->status) {
    case models::RunStatus::Success:
        return fmt::format("sub-workflow {} finished (run {})", workflow_id, run_id);
    case models::RunStatus::Waiting:
        return fmt::format("sub-workflow {} is waiting (run {})", workflow_id, run_id);
    // Every status besides success and waiting shares the wording below, which adds the record's
    // error when there is one.
    default:
        break;
    }
    std::string text = fmt::format("sub-workflow {} ended with status {} (run {})", workflow_id,
                                   models::run_status_name(record->status), run_id);
    if (record->error && !record->error->empty())
        text += ": " + *record->error;
    return text;
}

}  // namespace

asio::awaitable<Result<std::string>> act_call_workflow(const EngineServices& services, const std::string& workspace,
                                                       unsigned depth, const models::Node& node, ContextBag& context)
{
    const std::string id = node_text(node, "workflow_id");
    auto nested = co_await run_nested(services, workspace, id, depth);
    if (!nested)
        co_return fail(fmt::format("workflow '{}' not published", id));
    // Two levels of failure meet here: an empty optional above meant nothing was published and
    // ended the run, while a refused run still yields a result text with the reason.
    std::string result = nested->run_id
                             ? nested_outcome(id, *nested->run_id, nested->record)
                             : fmt::format("sub-workflow {} did not run: {}", id, nested->run_id.error().message());
    co_return finish_node(context, node, std::move(result));
}

asio::awaitable<std::optional<NestedRun>> run_nested(const EngineServices& services, const std::string& workspace,
                                                     const std::string& workflow_id, unsigned depth)
{
    auto published = services.store().get_published(workspace, workflow_id);
    if (!published)
        co_return std::nullopt;
    NestedRun nested;
    // The nested run gets depth + 1, so a workflow running at depth 0 starts its child at 1;
    // passing depth unchanged would hide the nesting from run_workflow.
    nested.run_id = co_await run_workflow(services, workspace, std::move(published->doc), "on_demand",
                                          Json::object(), depth + 1);
    // Read only after the awaited run has returned, so the record shows how it ended or that it
    // waits. A refused run has no id to look up and leaves the record empty.
    if (nested.run_id)
        nested.record = services.store().get_run(workflow_id, *nested.run_id);
    co_return nested;
}

asio::awaitable<Result<std::string>> act_web(const EngineServices& services, const models::Node& node,
                                             ContextBag& context)
{
    const Json* mode = node_setting(node, "mode");
    // Anything but the exact string "fetch" means a search, including a missing mode or one that
    // is not a string.
    const bool fetch = mode && mode->is_string() && mode->get<std::string>() == "fetch";
    std::string query = context.substitute(node_text(node, "query"));
    std::string result;
    if (fetch) {
        // The address may come from a model (a drawn workflow) or from a
        // message that started the run: it goes only where the model's web
        // tools may go, under the same setting.
        auto page = co_await browser::fetch_text(std::move(query), browser::kFetchTimeout, http::model_reach());
        result = page ? std::move(*page) : "fetch error: " + page.error().message();
    } else {
        auto found = co_await browser::search(std::move(query), services.app->context7);
        if (found) {
            // A search without hits gives an empty array, not an error text.
            Json hits = Json::array();
            for (const auto& hit : found->hits)
                hits.push_back(hit.to_json());
            result = to_pretty_json(hits);
        } else {
            result = "search error: " + found.error().message();
        }
    }
    // Must come before finish_node, which takes the string by move. An error text lands in
    // "articles" as well.
    context.set("articles", result);
    co_return finish_node(context, node, std::move(result));
}

asio::awaitable<Result<std::string>> act_skill(const EngineServices& services, const std::string& workspace,
                                               const models::Node& node, ContextBag& context)
{
    std::string name = node_text(node, "skill");
    auto app = services.app;
    // The closure captures by value because it runs through run_blocking and should not depend on
    // the references this coroutine was given.
    auto read = [app, workspace, name]() -> std::string {
        std::string company_id;
        // An unknown workspace leaves the company id empty, and the lookup goes on with what
        // workspace_company makes of that.
        if (auto record = app->workspaces().lock()->get_workspace(workspace))
            company_id = record->company_id;
        skills::SkillManager catalogue = app->skills_for_company(models::workspace_company(company_id));
        catalogue.reload();
        auto skill = catalogue.get(name);
        if (!skill)
            return fmt::format("skill '{}' not found", name);
        // Opened beneath the skill's folder: a link there that leads out of
        // it (the skills' folders are the model's to write) opens nothing.
        // What was opened is read, within the usual bound.
        platform::UniqueFd held(skills::open_skill_file(skill->dir, "SKILL.md"));
        // A skill that exists but whose file cannot be opened or read gives an empty result,
        // unlike an unknown name, which gives a message.
        if (!held)
            return std::string();
        // The path names the open descriptor, for example /proc/self/fd/9, so the file is not
        // looked up by name again. held must stay alive until the read is done.
        auto text = workspace_caps::read_text_bounded(fmt::format("/proc/self/fd/{}", held.get()));
        return text ? std::move(*text) : std::string();
    };
    std::string result = co_await run_blocking(std::move(read));
    co_return finish_node(context, node, std::move(result));
}

asio::awaitable<Result<std::string>> act_mcp(const EngineServices& services, const models::Node& node,
                                             ContextBag& context)
{
    // Server "notes" and tool "find" give "mcp_notes_find".
    const std::string name = fmt::format("mcp_{}_{}", node_text(node, "server"), node_text(node, "tool"));
    const Json* given = node_setting(node, "args");
    Json args = given ? *given : Json::object();
    std::string result;
    auto manager = services.app->mcp;
    if (!manager) {
        result = "mcp error: no MCP servers are configured in this process";
    } else {
        // Workflows may run before any chat has connected the servers.
        co_await manager->ensure_connected();
        auto answer = co_await manager->call_tool(name, std::move(args));
        result = answer ? std::move(*answer) : "mcp error: " + answer.error().message();
    }
    co_return finish_node(context, node, std::move(result));
}

Json interface_arguments(const models::Node& node, const ContextBag& context)
{
    std::string recipient;
    // The first key that is set wins and ends the search, even when its value is not a string:
    // {"target": 5, "to": "ann"} yields no recipient.
    for (const char* key : {"target", "to", "peer"}) {
        if (const Json* value = node_setting(node, key)) {
            recipient = value->is_string() ? context.substitute(value->get<std::string>()) : std::string();
            break;
        }
    }
    const Json* given = node_setting(node, "args");
    Json args = given ? substitute_value(context, *given) : Json::object();
    if (!recipient.empty()) {
        // Null arguments become an object with just these two keys, whereas an empty object
        // receives all the aliases below. Arrays and plain values pass through unchanged.
        if (args.is_null()) {
            args = Json::object();
            args["to"] = recipient;
            args["peer"] = recipient;
        } else if (args.is_object()) {
            for (const char* key : kRecipientKeys)
                if (!args.contains(key))
                    args[key] = recipient;
        }
    }
    const std::string interface_name = node_text(node, "interface");
    const bool message = interface_name == "send_message" || interface_name == "message_manager";
    // Checked after substitution, so a text whose placeholders came out blank is replaced too.
    // Null arguments without a recipient are still null here and get no text.
    if (message && args.is_object() && !has_message_content(args))
        args["text"] = context.text("text");
    return args;
}

asio::awaitable<Result<std::string>> act_interface(const EngineServices& services, const models::Node& node,
                                                   ContextBag& context)
{
    const std::string channel = node_text(node, "channel");
    const std::string interface_name = node_text(node, "interface");
    Json args = interface_arguments(node, context);
    // The only error of this node that ends the run; it is raised before anything is called.
    if (channel.empty() || interface_name.empty())
        co_return fail(fmt::format("act.interface node '{}' needs channel + interface", node.id));
    std::string result;
    if (channel.size() >= kWorkspaceChannel.size() && channel.starts_with(kWorkspaceChannel)) {
        auto app = services.app;
        std::string workspace_id = channel.substr(kWorkspaceChannel.size());
        // The closure holds its own copies of the arguments and ids for the time it runs apart
        // from this coroutine.
        auto call = [app, workspace_id, interface_name, args]() {
            return workspace_caps::call_interface(app->workspaces(), workspace_id, interface_name, args);
        };
        auto answer = co_await run_blocking(std::move(call));
        result = answer ? std::move(*answer) : "interface error: " + answer.error().message();
    } else {
        // Any other channel goes to the connector manager. Without one the result reads "interface
        // error: channels are not available in this process".
        auto answer = co_await call_channel_interface(services, channel, interface_name, std::move(args));
        result = answer ? std::move(*answer) : "interface error: " + answer.error().message();
    }
    co_return finish_node(context, node, std::move(result));
}

}  // namespace pelunox::workflow_engine
