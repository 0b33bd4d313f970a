#include "workflow_engine/staff_node.hpp"

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "staff/staff.hpp"
#include "staff/staff_store.hpp"
#include "stores/session_store.hpp"
#include "stores/workspace_store.hpp"
#include "workflow_engine/ops.hpp"

namespace pelunox::workflow_engine {

namespace {

Json transcript_entry(const models::Message& message)
{
    Json entry = Json::object();
    entry["role"] = message.role;
    entry["agent"] = message.agent;
    entry["content"] = message.content;
    Json parts = Json::array();
    for (const auto& part : message.parts)
        parts.push_back(part);
    entry["parts"] = std::move(parts);
    entry["created_at"] = message.created_at;
    return entry;
}

}  // namespace

asio::awaitable<Result<std::string>> act_staff_turn(const EngineServices& services, const std::string& workspace,
                                                    const models::Workflow& workflow, const models::Node& node,
                                                    ContextBag& context, Json& transcripts, bool user_started)
{
    const std::string staff_name = node_text(node, "staff");
    std::string task = context.substitute(node_text(node, "task"));
    auto member = services.app->staff().lock()->get(staff_name);
    if (!member)
        co_return fail(fmt::format("staff '{}' not found", staff_name));
    std::string chosen(unicode_trim(node_text(node, "workspace")));
    if (chosen.empty())
        chosen = workspace;
    if (!services.app->workspaces().lock()->get_workspace(chosen))
        co_return fail(fmt::format("node '{}' selects unknown workspace '{}'", node.id, chosen));
    // An empty task (after templating, untrimmed) falls back to the
    // member's standing task for the workspace.
    if (task.empty())
        if (const auto* assignment = member->assignment(chosen))
            task = assignment->task;
    if (!services.delegates || !services.delegates->staff_turn)
        co_return fail(std::string("staff turns are not available in this process"));
    std::string key = fmt::format("wf:{}:{}:{}", workflow.id, staff_name, node.id);
    auto turn = services.delegates->staff_turn;
    auto answered = co_await turn(*member, chosen, std::move(key), std::move(task), user_started);
    if (!answered)
        co_return fail(answered.error());
    {
        auto sessions = services.app->sessions().lock();
        if (auto session = sessions->get_session(answered->session_id); session && session->kind != "workflow")
            (void)sessions->update_session(answered->session_id, {{"kind", "workflow"}});  // a marker only
        Json entries = Json::array();
        for (const auto& message : sessions->get_messages(answered->session_id))
            entries.push_back(transcript_entry(message));
        if (!transcripts.is_object())
            transcripts = Json::object();
        transcripts[node.id] = std::move(entries);
    }
    context.set("result", answered->reply);
    co_return finish_node(context, node, answered->reply);
}

}  // namespace pelunox::workflow_engine
