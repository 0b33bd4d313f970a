/*
 * Carries out a single node by looking up its exact kind in a fixed table and switching on the
 * body found there. Kinds missing from the table go to the plugin path, so the table also decides
 * what counts as built in. Each body either answers a route or fails the run, and the bodies that
 * produce a value here store it through `finish_node`, which answers "done". The setting readers
 * and `finish_node` are shared with the room and board nodes, which keeps settings and results in
 * one form.
 */
#include "workflow_engine/ops.hpp"

#include <map>

#include <fmt/format.h>

#include "core/blocking.hpp"
#include "workflow_engine/action_nodes.hpp"
#include "workflow_engine/channel_nodes.hpp"
#include "workflow_engine/file_ops.hpp"
#include "workflow_engine/office_nodes.hpp"
#include "workflow_engine/routes.hpp"
#include "workflow_engine/staff_node.hpp"

namespace pelunox::workflow_engine {

// Named (not file-local): coroutine frames hold iterators of this table.
namespace ops_table {

// Names the body that runs, not the kind itself: several kinds can share one body. A new value
// needs both a table entry and a case in `ops_execute`.
enum class KindBody {
    Start, Briefing, Parallel, Time, Condition, Wait, Staff, Routine, CallWorkflow, Web, Skill, Mcp, Interface, File,
    Group, GroupPost, Archive, Note, Task, Event, Deliver, Email
};

// The table is built once, on first use, and is constant afterwards, so concurrent runs can read
// it without a lock. `std::less<>` allows look-ups by string view without making a string.
const std::map<std::string, KindBody, std::less<>>& op_kinds()
{
    static const std::map<std::string, KindBody, std::less<>> kinds = [] {
        std::map<std::string, KindBody, std::less<>> k;
        // These starts differ in what sets them off; once the run reaches the node, they all do
        // the same.
        for (const char* s : {"start.on_demand", "start.schedule", "start.interval", "start.channel", "start.folder",
                              "start.file_update", "start.fs_input"})
            k[s] = KindBody::Start;
        // Kept apart from the other starts because it has to fill the digest variables first.
        k["start.briefing"] = KindBody::Briefing;
        k["route.parallel"] = KindBody::Parallel;
        k["route.time"] = KindBody::Time;
        k["route.condition"] = KindBody::Condition;
        // Waits are listed although `ops_execute` refuses them: without an entry they would count
        // as unknown and be sent to the plugins.
        k["wait.reply"] = KindBody::Wait;
        k["wait.delay"] = KindBody::Wait;
        k["act.routine"] = KindBody::Routine;
        k["act.call_workflow"] = KindBody::CallWorkflow;
        k["act.web"] = KindBody::Web;
        k["act.skill"] = KindBody::Skill;
        k["act.mcp"] = KindBody::Mcp;
        k["act.interface"] = KindBody::Interface;
        for (const char* s : {"act.file.read", "act.file.write", "act.file.edit", "act.file.append", "act.file.search",
                              "act.file.list", "act.file.delete"})
            k[s] = KindBody::File;
        k["act.agent"] = KindBody::Staff;
        // "act.task" is a staff turn; the card on a room's board is "act.group.task" further down.
        k["act.task"] = KindBody::Staff;
        k["act.group"] = KindBody::Group;
        k["act.group.post"] = KindBody::GroupPost;
        k["act.archive"] = KindBody::Archive;
        k["act.group.note"] = KindBody::Note;
        k["act.group.task"] = KindBody::Task;
        k["act.group.event"] = KindBody::Event;
        k["out.deliver"] = KindBody::Deliver;
        k["act.notify"] = KindBody::Deliver;
        k["act.email.attachments"] = KindBody::Email;
        return k;
    }();
    return kinds;
}

}  // namespace ops_table

namespace {

using ops_table::KindBody;
using ops_table::op_kinds;

}  // namespace

// These names must stay in step with the entries mapped to `KindBody::Wait`.
bool is_wait_kind(std::string_view kind) { return kind == "wait.reply" || kind == "wait.delay"; }

// The match is exact and case-sensitive; a shared prefix such as "act." is not enough.
bool is_builtin_kind(std::string_view kind) { return op_kinds().contains(kind); }

// The pointer refers into `node.extra` and is good only while the node lives unchanged. A setting
// that is present with JSON null is returned as a pointer to that null, not as a null pointer.
const Json* node_setting(const models::Node& node, const char* key)
{
    if (!node.extra.is_object())
        return nullptr;
    auto it = node.extra.find(key);
    return it == node.extra.end() ? nullptr : &*it;
}

std::string node_text(const models::Node& node, const char* key)
{
    const Json* value = node_setting(node, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// For node "n1" the value lands under "n1.result", where later nodes can read it.
std::string finish_node(ContextBag& context, const models::Node& node, Json value)
{
    context.set(fmt::format("{}.result", node.id), std::move(value));
    return "done";
}

// The node, context and transcripts are held by reference across every wait, so the caller must
// keep them alive until this coroutine has finished.
asio::awaitable<Result<std::string>> ops_execute(const EngineServices& services, const std::string& workspace,
                                                 unsigned depth, const models::Workflow& workflow,
                                                 const models::Node& node, ContextBag& context, Json& transcripts,
                                                 bool user_started)
{
    auto it = op_kinds().find(node.kind);
    // Not finding the kind is no error yet; the plugin path decides whether some plugin declares
    // it.
    if (it == op_kinds().end())
        co_return co_await execute_plugin_node(services, workspace, node, context);
    switch (it->second) {
    case KindBody::Start:
        co_return finish_node(context, node, "");
    case KindBody::Briefing:
        start_briefing(services, node, context);
        co_return finish_node(context, node, "");
    case KindBody::Parallel:
        co_return finish_node(context, node, "parallel");
    // The answer of the two route cases is the route itself, and no result variable is set here.
    case KindBody::Time:
        co_return time_route(node, services.clock->local_time());
    case KindBody::Condition:
        co_return condition_route(node, context);
    case KindBody::Wait:
        // A direct call has no means of pausing, so a wait is an error that ends the run and not a
        // recorded failure.
        co_return fail(fmt::format(
            "node '{}' ({}): waits pause the run \u2014 trigger it through run_triggered, not a direct op call",
            node.id, node.kind));
    case KindBody::Staff:
        co_return co_await act_staff_turn(services, workspace, workflow, node, context, transcripts, user_started);
    case KindBody::Group:
        co_return co_await act_group(services, workspace, workflow, node, context);
    case KindBody::GroupPost:
        co_return co_await act_group_post(services, node, context);
    case KindBody::Archive: {
        // The settings and context are copied for the blocking pool. The author joins both ids, so
        // node "n2" of workflow "w1" files as "workflow:w1:n2".
        Json filed = co_await archive_blocking(services, workspace, node.extra, context,
                                               fmt::format("workflow:{}:{}", workflow.id, node.id));
        co_return finish_node(context, node, std::move(filed));
    }
    // The three board cases run on the current thread without a wait and record their success or
    // failure object alike.
    case KindBody::Note:
        co_return finish_node(context, node, exec_group_note(services, node, context));
    case KindBody::Task:
        co_return finish_node(context, node, exec_group_task(services, node, context));
    case KindBody::Event:
        co_return finish_node(context, node, exec_group_event(services, node, context));
    case KindBody::Routine: {
        std::string routine = node_text(node, "routine");
        // A node without a routine is misconfigured and ends the run; a process without routine
        // support only leaves a failure object, and the run goes on.
        if (routine.empty())
            co_return fail(fmt::format("act.routine node '{}' needs a routine", node.id));
        // `start` is a copy held in this coroutine, so it stays valid while the call below is
        // awaited.
        auto start = services.delegates ? services.delegates->start_routine : nullptr;
        if (!start) {
            Json refused = Json::object();
            refused["ok"] = false;
            refused["kind"] = "routine";
            refused["error"] = "routines are not available in this process";
            co_return finish_node(context, node, std::move(refused));
        }
        Json result = co_await start(routine);
        co_return finish_node(context, node, std::move(result));
    }
    case KindBody::CallWorkflow:
        // `depth` is handed on only here, so that nested workflow calls can be counted.
        co_return co_await act_call_workflow(services, workspace, depth, node, context);
    case KindBody::Web: co_return co_await act_web(services, node, context);
    case KindBody::Skill:
        co_return co_await act_skill(services, workspace, node, context);
    case KindBody::Mcp:
        co_return co_await act_mcp(services, node, context);
    case KindBody::Interface:
        co_return co_await act_interface(services, node, context);
    case KindBody::File: {
        // The file work holds its thread; the run waits on the blocking pool.
        // The job has copies: it runs to its end even if the run is dropped.
        auto op = [app = services.app, workspace, node, bag = context] {
            return exec_file_op(*app, workspace, node, bag);
        };
        // The result is recorded after the wait, back in the coroutine; the job itself touches
        // only its copy of the context.
        std::string text = co_await run_blocking(std::move(op));
        co_return finish_node(context, node, std::move(text));
    }
    case KindBody::Deliver:
        co_return co_await out_deliver(services, node, context);
    case KindBody::Email: {
        Json saved = co_await exec_email_attachments(services, workspace, node, context);
        co_return finish_node(context, node, std::move(saved));
    }
    }
    // Each case above returns, so this is reached only by a `KindBody` value that has no case.
    co_return fail(fmt::format("unknown node kind '{}'", node.kind));
}

}  // namespace pelunox::workflow_engine
