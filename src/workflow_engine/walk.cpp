#include "workflow_engine/walk.hpp"

#include <algorithm>
#include <initializer_list>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text/unicode.hpp"
#include "events/bus.hpp"
#include "models/waiting_record.hpp"
#include "stores/ids.hpp"
#include "workflow_engine/channel_nodes.hpp"
#include "workflow_engine/ops.hpp"
#include "workflow_engine/run_loop.hpp"
#include "workflows/waits.hpp"

namespace pelunox::workflow_engine::walk {

namespace waits = workflows::waits;

namespace {

const Json* wk_member(const Json& extra, const char* key)
{
    if (!extra.is_object())
        return nullptr;
    auto it = extra.find(key);
    return it == extra.end() ? nullptr : &*it;
}

// waits::parse_secs of the first present key (an absent key reads as null).
std::uint64_t wk_first_secs(const Json& extra, std::initializer_list<const char*> keys, std::uint64_t fallback)
{
    for (const char* key : keys)
        if (const Json* v = wk_member(extra, key))
            return waits::parse_secs(*v, fallback);
    return waits::parse_secs(Json(), fallback);
}

void wk_drop_claim(RunState& run)
{
    if (run.claim.empty())
        return;
    std::error_code ec;
    std::filesystem::remove(run.claim, ec);
    run.claim.clear();
}

// Pauses the run at a wait node. False when it could not pause (run.error
// says why) and the run is to finish instead.
asio::awaitable<bool> wk_pause(const EngineServices& services, RunState& run, const models::Node& node)
{
    if (run.waits_taken >= kMaxWaits) {
        run.error = fmt::format("max waits ({}) exceeded \u2014 break the follow-up loop", kMaxWaits);
        co_return false;
    }
    models::WaitingRecord rec;
    std::uint64_t secs = 0;
    if (node.kind == "wait.delay") {
        secs = wk_first_secs(node.extra, {"delay_secs", "delay", "timeout_secs"}, 3600);
    } else {
        const Json* channel = wk_member(node.extra, "channel");
        std::string_view trimmed =
            channel && channel->is_string() ? unicode_trim(channel->get_ref<const std::string&>()) : "";
        rec.channel = !trimmed.empty() ? run.context.substitute(trimmed) : run.context.text("channel");
        const Json* peer = wk_member(node.extra, "peer");
        rec.peer = run.context.substitute(peer && peer->is_string() ? peer->get<std::string>() : "${peer}");
        const Json* pattern = wk_member(node.extra, "pattern");
        rec.pattern = pattern && pattern->is_string() ? pattern->get<std::string>() : std::string();
        secs = wk_first_secs(node.extra, {"timeout_secs", "timeout"}, 86400);
    }
    std::vector<models::Hop> hops = run.record.hops;
    hops.push_back(models::Hop{node.id, "wait", stores::now_iso()});

    rec.run_id = run.run_id;
    rec.workspace = run.workspace;
    rec.workflow = run.workflow.clone();
    rec.trigger = run.trigger;
    rec.wait_node = node.id;
    rec.wait_kind = node.kind;
    rec.deadline_iso = waits::deadline_iso_from_now(secs, services.clock->wall());
    rec.context = run.context.to_json();
    rec.visited.assign(run.visited.begin(), run.visited.end());
    rec.stack = run.stack;
    rec.hops = hops;
    rec.transcripts = run.record.transcripts;
    rec.cost = run.record.cost;
    rec.started_at = run.started_at;
    rec.waits_taken = run.waits_taken;
    if (auto saved = waits::save(services.data_dir(), rec); !saved) {
        // A run that cannot be continued later is not reported as waiting.
        run.error = saved.error().message();
        co_return false;
    }

    models::WorkflowRun record = run.record;
    record.status = models::RunStatus::Waiting;
    record.context = run.context.to_json();
    record.hops = std::move(hops);
    record.finished_at.reset();
    record.error.reset();
    (void)services.store().finish_run(record);  // the waiting record is what counts
    wk_drop_claim(run);

    Json payload = Json::object();
    payload["workflow_id"] = run.workflow.id;
    payload["run_id"] = run.run_id;
    payload["node"] = node.id;
    payload["deadline"] = rec.deadline_iso;
    send_event(services, "workflow.run.waiting", std::move(payload));
    services.registry->finish(run.run_id);
    co_return true;
}

}  // namespace

std::uint64_t max_steps_of(const models::Workflow& workflow)
{
    return workflow.budget.max_steps > 0 ? workflow.budget.max_steps : kDefaultMaxSteps;
}

void send_event(const EngineServices& services, std::string_view type, Json payload)
{
    events::emit_global(services.app->events, type, std::move(payload));
}

asio::awaitable<WalkEnd> walk(const EngineServices& services, RunState& run)
{
    while (!run.stack.empty()) {
        std::string id = std::move(run.stack.back());
        run.stack.pop_back();
        const models::Node* node = run.workflow.find_node(id);
        const bool wait = node && is_wait_kind(node->kind);
        if (wait)
            run.visited.erase(id);
        else if (!run.visited.insert(id).second)
            continue;

        if (run.cancel && run.cancel->load()) {
            run.cancelled = true;
            run.error = "cancelled by superseding input for this conversation";
            co_return WalkEnd::Finished;
        }
        if (++run.steps > run.max_steps) {
            run.error = fmt::format("max_steps ({}) exceeded", run.max_steps);
            co_return WalkEnd::Finished;
        }
        if (!node) {
            run.error = fmt::format("node '{}' missing from graph", id);
            co_return WalkEnd::MissingNode;
        }
        if (wait) {
            if (co_await wk_pause(services, run, *node))
                co_return WalkEnd::Paused;
            co_return WalkEnd::Finished;
        }

        // Only a run that somebody started by hand has a user to answer
        // the questions of its agents' turns.
        const bool user_started = run.trigger == "on_demand";
        auto route = co_await ops_execute(services, run.workspace, run.depth, run.workflow, *node, run.context,
                                          run.record.transcripts, user_started);
        if (!route) {
            run.error = route.error().message();
            co_return WalkEnd::Finished;
        }
        if (!node->interactions.empty()) {
            auto reports = co_await run_node_interactions(services, run.workspace, run.workflow.id, *node,
                                                          run.context, run.depth);
            Json list = Json::array();
            for (auto& r : reports)
                list.push_back(std::move(r));
            run.context.set(fmt::format("{}.interactions", node->id), std::move(list));
        }
        run.record.hops.push_back(models::Hop{node->id, *route, stores::now_iso()});

        auto next = run.workflow.next_nodes(node->id, *route);
        for (auto it = next.rbegin(); it != next.rend(); ++it) {
            const models::Node* target = *it;
            if (!is_wait_kind(target->kind) && run.visited.contains(target->id))
                continue;
            run.stack.push_back(target->id);
        }
    }
    co_return WalkEnd::Finished;
}

std::string choose_report(const ContextBag& context, const std::vector<models::Hop>& hops)
{
    // The first non-empty of: "report" (a text only), "result", the last
    // hop's node result; other JSON values as their compact JSON text.
    auto as_text = [](const Json& v) { return v.is_string() ? v.get<std::string>() : to_compact_json(v); };
    if (std::string report = context.text("report"); !report.empty())
        return report;
    if (auto result = context.get("result"))
        if (std::string text = as_text(*result); !text.empty())
            return text;
    if (!hops.empty())
        if (auto last = context.get(fmt::format("{}.result", hops.back().node)))
            return as_text(*last);
    return {};
}

std::optional<std::pair<std::string, std::string>> split_target(std::string_view entry)
{
    auto bar = entry.rfind('|');
    if (bar == std::string_view::npos)
        return std::nullopt;
    return std::make_pair(std::string(entry.substr(0, bar)), std::string(entry.substr(bar + 1)));
}

asio::awaitable<void> finish(const EngineServices& services, RunState& run, bool report)
{
    models::RunStatus status = run.cancelled ? models::RunStatus::Cancelled
                               : run.error   ? models::RunStatus::Error
                                             : models::RunStatus::Success;
    run.record.status = status;
    run.record.error = run.error;
    run.record.context = run.context.to_json();
    run.record.finished_at = stores::now_iso();
    auto store = services.store();
    (void)store.finish_run(run.record);  // store writers report nothing the run could act on
    wk_drop_claim(run);
    services.registry->finish(run.run_id);

    Json payload = Json::object();
    payload["workflow_id"] = run.workflow.id;
    payload["run_id"] = run.run_id;
    payload["status"] = std::string(models::run_status_name(status));
    send_event(services, "workflow.run.finished", std::move(payload));
    if (!report)
        co_return;

    std::string text = choose_report(run.context, run.record.hops);
    (void)store.write_report(run.workflow.id, run.run_id, text);
    for (const auto& entry : run.workflow.meta.deliver_to) {
        auto target = split_target(entry);
        if (!target)
            continue;
        // A failed delivery is logged with its target; the next one is tried.
        auto sent = co_await send_to_channel(services, target->first, target->second, text);
        if (!sent)
            log::linef("workflow", "report of run {} not delivered to {}|{}: {}", run.run_id, target->first,
                       target->second, sent.error().message());
    }
}

}  // namespace pelunox::workflow_engine::walk
