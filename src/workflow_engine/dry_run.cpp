/*
 * Walks a workflow depth-first with a stack of node ids, a set of visited ids and one bag of
 * variables shared by all branches. Each popped node is simulated by dr_simulate(), which may
 * write a placeholder result into the bag and names the route taken; the targets of that route are
 * then pushed. Later templates and conditions therefore read the placeholders of nodes walked
 * earlier. wait.reply is handled in the loop itself because both of its routes are followed. An
 * error at any node ends the walk and replaces the trace gathered so far.
 */
#include "workflow_engine/dry_run.hpp"

#include <set>

#include <fmt/format.h>

#include "plugins/manager.hpp"
#include "workflow_engine/context_bag.hpp"
#include "workflow_engine/routes.hpp"
#include "workflows/waits.hpp"

namespace pelunox::workflow_engine {

namespace {

std::string dr_setting(const models::Node& node, const char* key, std::string_view fallback = "")
{
    // A setting that is missing or not a string counts as absent and gives the fallback, so
    // callers need no type check.
    if (node.extra.is_object())
        if (auto it = node.extra.find(key); it != node.extra.end() && it->is_string())
            return it->get<std::string>();
    return std::string(fallback);
}

bool dr_one_of(std::string_view kind, std::initializer_list<std::string_view> kinds)
{
    for (auto k : kinds)
        if (kind == k)
            return true;
    return false;
}

// The simulated node: its route, or the error that ends the dry run.
Result<std::string> dr_simulate(const EngineServices& services, const std::string& workspace,
                                const models::Node& node, ContextBag& vars)
{
    const std::string& kind = node.kind;
    const std::string result = fmt::format("{}.result", node.id);
    // These kinds only pass control on: they leave the bag unchanged and write no result.
    if (dr_one_of(kind, {"start.on_demand", "start.schedule", "start.briefing", "start.interval", "start.fs_input",
                         "start.folder", "start.channel", "start.file_update", "route.parallel"}))
        return std::string("done");
    if (kind == "route.time")
        return time_route(node, services.clock->local_time());
    // Decided on the bag as it stands, so a condition on an earlier node's result sees its "[dry]
    // ..." text, not real output.
    if (kind == "route.condition")
        return condition_route(node, vars);
    if (kind == "wait.delay") {
        vars.set(result, "[dry] delay elapsed");
    } else if (dr_one_of(kind, {"act.web", "act.mcp", "act.skill"})) {
        vars.set(result, fmt::format("[dry] {} (no side effects in dry-run)", kind));
        // "articles" is a second variable beside "<id>.result", so templates that name it find a
        // text here as well.
        if (kind == "act.web")
            vars.set("articles", fmt::format("[dry] {}", kind));
    } else if (dr_one_of(kind, {"act.task", "act.agent"})) {
        vars.set(result, fmt::format("[dry] would run {} as {}", node.id, dr_setting(node, "staff", "?")));
    } else if (dr_one_of(kind, {"act.notify", "out.deliver"})) {
        // Holds the composed text itself without a "[dry]" mark, filled from the variables
        // gathered so far.
        vars.set(result, vars.substitute(dr_setting(node, "template")));
    } else if (kind == "act.group.post") {
        vars.set(result, fmt::format("[dry] post \"{}\" into group {}", vars.substitute(dr_setting(node, "template")),
                                     dr_setting(node, "group")));
    } else if (kind == "act.interface") {
        vars.set(result,
                 fmt::format("[dry] interface {}:{}", dr_setting(node, "channel"), dr_setting(node, "interface")));
    } else if (kind == "act.routine") {
        vars.set(result, fmt::format("[dry] would run routine {}", dr_setting(node, "routine")));
    } else if (kind == "act.call_workflow") {
        std::string id = dr_setting(node, "workflow_id");
        if (auto published = services.store().get_published(workspace, id))
            vars.set(result, fmt::format("[dry] sub-workflow {} ({})", id, published->doc.nodes.size()));
    } else if (kind == "act.email.attachments") {
        vars.set(result, "[dry] email attachments (nothing downloaded in dry-run)");
        // The same two names that exec_email_attachments() sets, so later nodes that read them
        // still resolve; the list is empty because nothing was fetched.
        vars.set(fmt::format("{}.file", node.id), "[dry] file");
        vars.set(fmt::format("{}.files", node.id), Json::array());
    } else if (dr_one_of(kind, {"act.group", "act.group.task", "act.group.note", "act.group.event", "act.archive",
                                "act.file.read", "act.file.edit", "act.file.list", "act.file.write",
                                "act.file.search", "act.file.delete", "act.file.append"})) {
        vars.set(result, fmt::format("[dry] {}", kind));
    } else {
        // Any kind not named above must belong to a plugin. Without a plugin manager, or without
        // an owner for the kind, the dry run ends with an error.
        auto manager = services.plugin_manager();
        if (!manager || !manager->node_owner(kind))
            return fail(fmt::format("dry-run cannot execute node kind '{}'", kind));
        vars.set(result, fmt::format("[dry] {}", kind));
    }
    return std::string("done");
}

void dr_push(std::vector<std::string>& stack, const std::set<std::string>& visited,
             const std::vector<const models::Node*>& targets)
{
    // Pushed in reverse because the stack pops its last entry first: targets a, b go in as b, a,
    // so a and everything reachable from it is walked before b.
    for (auto it = targets.rbegin(); it != targets.rend(); ++it)
        if (!visited.contains((*it)->id))
            stack.push_back((*it)->id);
}

}  // namespace

asio::awaitable<Result<std::vector<std::string>>> dry_run(Json input, const EngineServices& services,
                                                          std::string workspace, models::Workflow workflow,
                                                          std::string trigger)
{
    std::vector<std::string> stack;
    // Must come before the seeding below, which moves input away. When no start node matches, the
    // stack stays empty and the result is an empty trace.
    if (const models::Node* start = workflow.start_node(trigger, input))
        stack.push_back(start->id);
    ContextBag vars = ContextBag::seed(std::move(input));
    std::set<std::string> visited;
    std::vector<std::string> trace;
    std::uint64_t steps = 0;
    while (!stack.empty()) {
        std::string id = std::move(stack.back());
        stack.pop_back();
        // An id can be on the stack twice, when two branches push it before either reaches it. The
        // check on popping makes each node run once, which also ends cycles in the graph.
        if (!visited.insert(id).second)
            continue;
        // Counts distinct nodes only, as repeats were skipped above: the 100th node is still
        // simulated, the 101st ends the dry run with an error.
        if (++steps > kDryRunSteps)
            co_return fail(fmt::format("dry-run exceeded {} steps", kDryRunSteps));
        const models::Node* node = workflow.find_node(id);
        if (!node)
            co_return fail(fmt::format("node '{}' missing", id));
        if (node->kind == "wait.reply") {
            const Json* secs_value = nullptr;
            if (node->extra.is_object()) {
                // "timeout_secs" wins whenever it is present, whatever its value; "timeout" is
                // read only in its absence. With neither, parse_secs() gets a JSON null along with
                // 86400.
                auto it = node->extra.find("timeout_secs");
                if (it == node->extra.end())
                    it = node->extra.find("timeout");
                if (it != node->extra.end())
                    secs_value = &*it;
            }
            auto secs = workflows::waits::parse_secs(secs_value ? *secs_value : Json(), 86400);
            trace.push_back(fmt::format("{} (wait.reply) -> reply|timeout ({}s)", id, secs));
            vars.set(fmt::format("{}.result", id), "[dry] reply text");
            // Both outcomes are explored. "timeout" is pushed last and so walked first, and what
            // its branch writes into the bag is visible to the "reply" branch.
            dr_push(stack, visited, workflow.next_nodes(id, "reply"));
            dr_push(stack, visited, workflow.next_nodes(id, "timeout"));
            continue;
        }
        auto route = dr_simulate(services, workspace, *node, vars);
        if (!route)
            co_return fail(route.error().message());
        // A web node with id n1 gives "n1 (act.web) -> done".
        trace.push_back(fmt::format("{} ({}) -> {}", id, node->kind, *route));
        dr_push(stack, visited, workflow.next_nodes(id, *route));
    }
    co_return trace;
}

}  // namespace pelunox::workflow_engine
