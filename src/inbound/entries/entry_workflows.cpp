/*
 * Decides from a message's variables which runs to continue or start. fire_entry_workflows takes
 * out the merged texts first, then, for a "channel_message" trigger, looks for waiting runs and
 * returns early when it finds one. Otherwise listening_node tests each candidate workflow by its
 * start nodes, and the hits are split into user and system picks, of which one group is started.
 * Started runs are detached coroutines that share ownership of the engine, so they do not depend
 * on the caller's pointer.
 */
#include "inbound/entries/entry_workflows.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "input_rules/input_entry.hpp"
#include "workflow_engine/engine.hpp"
#include "workflow_engine/sweeper.hpp"
#include "workflows/waits.hpp"

namespace pelunox::input_rules {

namespace {

using workflow_engine::WorkflowEngine;

// A message variable as text; missing or of another type reads as "".
std::string var_text(const Json& vars, const char* key)
{
    if (!vars.is_object())
        return {};
    auto it = vars.find(key);
    return it != vars.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a real boolean counts: the text "true" or the number 1 reads as false.
bool var_true(const Json& vars, const char* key)
{
    if (!vars.is_object())
        return false;
    auto it = vars.find(key);
    return it != vars.end() && it->is_boolean() && it->get<bool>();
}

// Whether the node's refinement (a group or a private chat) accepts the message.
bool refinement_accepts(const std::string& name, const Json& vars)
{
    // A name without a refinement stands for the whole channel, so its groups and private chats
    // are all accepted.
    auto refinement = entry_refinement(name);
    if (!refinement)
        return true;
    const auto& [kind, id] = *refinement;
    if (kind == "group")
        return var_text(vars, "peer") == id;
    // A refinement to a private chat refuses group messages even when the named person is the
    // sender.
    if (var_text(vars, "peer_kind") == "group")
        return false;
    std::string sender = var_text(vars, "sender_uid");
    // The sender's uid decides when there is one, otherwise the peer. For the id "7", sender "7"
    // with peer "c9" is accepted, and so is an empty sender with peer "7".
    return id == (sender.empty() ? var_text(vars, "peer") : sender);
}

// The listened name of the first start node of `wf` that hears the message.
std::optional<std::string> listening_node(const models::Workflow& wf, std::string_view channel_id, const Json& vars)
{
    for (const auto& node : wf.nodes) {
        if (node.kind != "start.channel")
            continue;
        auto name = listened_name(node);
        if (!name || channel_of_entry(*name) != channel_id || !refinement_accepts(*name, vars))
            continue;
        if (node.extra.is_object()) {
            auto only = node.extra.find("mention_only");
            // The setting works only as a boolean true. A refused node does not rule out the
            // workflow: a later start node without the setting can still hear the message.
            if (only != node.extra.end() && *only == Json(true) && !var_true(vars, "mentioned"))
                continue;
        }
        return name;
    }
    return std::nullopt;
}

// A workflow picked for the message; `name` is the listened name that matched and reaches the run
// as its "entry" variable.
struct Selected {
    std::string workspace;
    models::Workflow workflow;
    std::string name;
};

// The run's result and errors are its own: they show in its records.
boost::asio::awaitable<void> run_and_forget(std::shared_ptr<const WorkflowEngine> engine, std::string workspace,
                                            std::string workflow_id, std::string trigger, Json vars)
{
    // The parameters are taken by value because this coroutine outlives the loop pass that spawned
    // it, and references to the caller's locals would dangle.
    auto result = co_await engine->run_triggered(std::move(workspace), std::move(workflow_id), std::move(trigger),
                                                 std::move(vars));
    (void)result;
}

// Takes the texts a merged message was made of out of the variables: they
// serve the wait match only and are no variable of a run.
std::vector<std::string> take_merged_texts(Json& vars)
{
    std::vector<std::string> texts;
    if (!vars.is_object())
        return texts;
    auto it = vars.find(kMergedTextsVar);
    if (it == vars.end())
        return texts;
    if (it->is_array())
        for (const auto& t : *it)
            if (t.is_string())
                texts.push_back(t.get<std::string>());
    // Erased even when the value is no list, so the key never reaches a run.
    vars.erase(it);
    return texts;
}

// Continues the runs waiting for this reply; empty when none waits.
std::vector<FiredEntryWorkflow> resume_waiting(const std::shared_ptr<const WorkflowEngine>& engine,
                                               std::string_view channel_id, const Json& vars,
                                               const std::vector<std::string>& merged_texts)
{
    const auto& services = engine->services();
    std::string peer = var_text(vars, "peer");
    std::string sender = var_text(vars, "sender_uid");
    std::string text = var_text(vars, "text");
    // With no peer, sender or text there is nothing to match a wait against, so the waiting runs
    // are not looked up.
    if (peer.empty() && sender.empty() && text.empty())
        return {};
    auto records = workflows::waits::find_matches(services.data_dir(), services.app->workflow_caches->waiting,
                                                  channel_id, peer, sender, text, services.clock->wall(), merged_texts);
    // The list is filled before the records are moved into the spawn call below. A workflow "w1"
    // without a name is shown as "w1 (reply)".
    std::vector<FiredEntryWorkflow> fired;
    for (const auto& rec : records) {
        const auto& wf = rec.workflow;
        fired.push_back({wf.id, (wf.name.empty() ? wf.id : wf.name) + " (reply)", rec.workspace, std::nullopt});
    }
    if (!records.empty())
        workflow_engine::spawn_resume_for_records(services, std::string(channel_id), std::move(records), vars);
    return fired;
}

}  // namespace

std::optional<std::string> listened_name(const models::Node& node)
{
    if (!node.extra.is_object())
        return std::nullopt;
    // The first key present decides, even when its value is unusable: with "channel" empty and
    // "input" set to "c1" the node listens to nothing.
    for (const char* key : {"channel", "input", "entry"}) {
        auto it = node.extra.find(key);
        if (it == node.extra.end())
            continue;
        if (!it->is_string() || it->get_ref<const std::string&>().empty())
            return std::nullopt;
        return it->get<std::string>();
    }
    return std::nullopt;
}

std::vector<FiredEntryWorkflow> fire_entry_workflows(const std::shared_ptr<const WorkflowEngine>& engine,
                                                     std::string_view channel_id, std::string_view trigger,
                                                     Json variables, bool user_workflows, bool system_workflows)
{
    // Has to come before everything else, since both the resumed runs and the started ones get
    // their variables from what is left.
    auto merged_texts = take_merged_texts(variables);
    if (trigger == "channel_message")
        if (auto resumed = resume_waiting(engine, channel_id, variables, merged_texts); !resumed.empty())
            return resumed;

    std::vector<Selected> users, systems;
    for (auto& [workspace, published] : engine->store().all_published()) {
        auto& wf = published.doc;
        bool system = wf.meta.system;
        // A disabled system workflow is dropped here, but a disabled user workflow stays in,
        // because its presence alone keeps the system workflows from firing.
        if (system ? !system_workflows || wf.disabled : !user_workflows)
            continue;
        auto name = listening_node(wf, channel_id, variables);
        if (!name)
            continue;
        (system ? systems : users).push_back({workspace, std::move(wf), std::move(*name)});
    }

    // The engine runs a disabled workflow only when asked by hand or by a room.
    const bool runs_disabled = trigger == "on_demand" || trigger == "group";
    std::vector<FiredEntryWorkflow> fired;
    // One group runs, never both. With one disabled user workflow and two system workflows
    // listening, a "channel_message" starts nothing and returns an empty list.
    for (auto& pick : users.empty() ? systems : users) {
        const auto& wf = pick.workflow;
        if (wf.disabled && !runs_disabled)
            continue;
        // Each run gets its own copy, as "entry" differs from one pick to the next.
        Json vars = variables;
        if (vars.is_object())
            vars["entry"] = pick.name;
        // The workspace and id are passed as copies, not moved, because the entry pushed to
        // `fired` below still reads them.
        asio::co_spawn(engine->services().executor,
                       run_and_forget(engine, pick.workspace, wf.id, std::string(trigger), std::move(vars)),
                       asio::detached);
        std::optional<std::pair<std::string, std::string>> group;
        if (wf.meta.system)
            group = std::pair{wf.meta.group, wf.meta.group_title};
        fired.push_back({wf.id, wf.name, pick.workspace, std::move(group)});
    }
    return fired;
}

}  // namespace pelunox::input_rules
