#include "workflow_engine/scheduler.hpp"

#include <mutex>

#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "core/log.hpp"
#include "stores/files.hpp"
#include "workflow_engine/engine.hpp"
#include "workflows/cron.hpp"
#include "workflows/dedup.hpp"
#include "workflows/file_names.hpp"
#include "workflows/waits.hpp"

namespace pelunox::workflow_engine::scheduler {

namespace {

std::string sc_text(const Json& v, const char* key, std::string fallback = {})
{
    auto it = v.find(key);
    return it != v.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool sc_bool(const Json& v, const char* key, bool fallback = false)
{
    auto it = v.find(key);
    return it != v.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::string sc_cron_of(const models::Node& node)
{
    const Json& extra = node.extra;
    if (node.kind == "start.interval") {
        std::uint64_t minutes = 1;
        if (extra.is_object())
            if (auto it = extra.find("every_secs"); it != extra.end() && it->is_number_integer() &&
                                                    (it->is_number_unsigned() || it->get<std::int64_t>() >= 0)) {
                auto secs = it->get<std::uint64_t>();
                minutes = secs <= 60 ? 1 : secs / 60;
            }
        return fmt::format("*/{} * * * *", minutes);
    }
    return extra.is_object() ? sc_text(extra, "cron") : std::string();
}

std::optional<std::string> sc_next_after(const std::string& cron, SysClock::time_point now)
{
    return workflows::scheduler::next_fire_iso(cron, now);
}

SysClock::time_point sc_time_of(double secs)
{
    using namespace std::chrono;
    return SysClock::time_point(duration_cast<SysClock::duration>(duration<double>(secs)));
}

// The latest due time of the cron at or before `now`, never before `from`
// (a due time itself). A clock that jumped ahead passes many due times;
// the run is for the last of them. Looks back a minute, an hour, a day, a
// month and a year from `now` for a due time, and steps on from there.
std::string sc_latest_due(const std::string& cron, const std::string& from, double from_secs,
                          SysClock::time_point now)
{
    using namespace std::chrono;
    namespace cron_next = workflows::scheduler;
    const auto from_at = sc_time_of(from_secs);
    for (minutes back : {minutes(1), minutes(60), minutes(60 * 24), minutes(60 * 24 * 32), minutes(60 * 24 * 367)}) {
        const bool reaches_from = now - back <= from_at;
        const auto start = reaches_from ? from_at : now - back;
        auto at = cron_next::next_fire(cron, start);
        if (!at || *at > now) {
            if (reaches_from)
                return from;
            continue;
        }
        // Never more than a year of due times from here.
        for (int steps = 0; steps < 600'000; ++steps) {
            auto next = cron_next::next_fire(cron, *at);
            if (!next || *next > now)
                break;
            at = next;
        }
        return cron_next::next_fire_iso(cron, *at - seconds(1)).value_or(from);
    }
    return from;
}

}  // namespace

Json ScheduledJob::to_json() const
{
    Json out = Json::object();
    out["key"] = key;
    out["workspace"] = workspace;
    out["workflow"] = workflow;
    out["node_id"] = node_id;
    out["cron"] = cron;
    out["timezone"] = timezone;
    out["next_run"] = next_run;
    out["last_run"] = last_run ? Json(*last_run) : Json();
    out["overlap"] = overlap;
    out["catch_up"] = catch_up;
    out["enabled"] = enabled;
    out["running"] = running;
    if (rewinds > 0)
        out["rewinds"] = rewinds;
    return out;
}

std::optional<ScheduledJob> ScheduledJob::from_json(const Json& v)
{
    if (!v.is_object())
        return std::nullopt;
    for (const char* key : {"key", "workspace", "workflow", "node_id", "cron"})
        if (!v.contains(key) || !v[key].is_string())
            return std::nullopt;
    ScheduledJob job;
    job.key = v["key"].get<std::string>();
    job.workspace = v["workspace"].get<std::string>();
    job.workflow = v["workflow"].get<std::string>();
    job.node_id = v["node_id"].get<std::string>();
    job.cron = v["cron"].get<std::string>();
    job.timezone = sc_text(v, "timezone");
    job.next_run = sc_text(v, "next_run");
    if (auto it = v.find("last_run"); it != v.end() && it->is_string())
        job.last_run = it->get<std::string>();
    job.overlap = sc_text(v, "overlap");
    job.catch_up = sc_bool(v, "catch_up");
    job.enabled = sc_bool(v, "enabled");
    job.running = sc_bool(v, "running");
    if (auto it = v.find("rewinds"); it != v.end() && it->is_number_unsigned())
        job.rewinds = it->get<std::uint64_t>();
    return job;
}

fs::path job_file(const fs::path& root) { return root / "data" / "scheduler.json"; }

JobTable load(const fs::path& root)
{
    JobTable table;
    auto text = workflows::read_file_quietly(job_file(root));
    if (!text)
        return table;
    auto doc = parse_json(*text);
    if (!doc || !doc->is_object())
        return table;
    for (const auto& [key, value] : doc->items()) {
        auto job = ScheduledJob::from_json(value);
        if (!job)
            return {};
        table[key] = std::move(*job);
    }
    return table;
}

void save(const fs::path& root, const JobTable& table)
{
    Json doc = Json::object();
    for (const auto& [key, job] : table)
        doc[key] = job.to_json();
    (void)stores::atomic_write_text(job_file(root), to_pretty_json(doc));  // a failed write is retried by the next change
}

void refresh(JobBook& book, const workflows::WorkflowStore& store, SysClock::time_point now)
{
    const fs::path& root = store.root();
    auto published = store.all_published();
    std::lock_guard lock(book.mu);
    JobTable old = load(root);
    JobTable table;
    for (const auto& [workspace, pub] : published) {
        const models::Workflow& wf = pub.doc;
        if (wf.disabled)
            continue;
        for (const auto& node : wf.nodes) {
            if (node.kind != "start.schedule" && node.kind != "start.briefing" && node.kind != "start.interval")
                continue;
            std::string cron = sc_cron_of(node);
            if (cron.empty())
                continue;
            auto next = sc_next_after(cron, now);
            if (!next)
                continue;  // a cron that never fires makes no job
            std::string key = fmt::format("{}:{}:{}", workspace, wf.id, node.id);
            ScheduledJob job;
            bool known = false;
            if (auto it = old.find(key); it != old.end()) {
                job = it->second;
                known = true;
            }
            bool cron_changed = !known || job.cron != cron;
            job.key = key;
            job.workspace = workspace;
            job.workflow = wf.id;
            job.node_id = node.id;
            job.cron = cron;
            job.timezone = wf.timezone;
            job.overlap = "skip";
            job.catch_up = false;
            if (node.extra.is_object()) {
                if (auto it = node.extra.find("overlap"); it != node.extra.end() && it->is_string())
                    job.overlap = it->get<std::string>();
                if (auto it = node.extra.find("catch_up"); it != node.extra.end() && it->is_boolean())
                    job.catch_up = it->get<bool>();
            }
            job.enabled = true;
            job.running = book.live.contains(key);
            if (cron_changed) {
                job.next_run = *next;
            } else if (auto at = workflows::waits::parse_rfc3339_seconds(job.next_run);
                       at && *at < std::chrono::duration<double>(now.time_since_epoch()).count()) {
                job.next_run = *next;
            }
            table[key] = std::move(job);
        }
    }
    save(root, table);
}

std::string fire_key(const ScheduledJob& job, const std::string& next_run)
{
    if (job.rewinds > 0)
        return fmt::format("{}:{}#{}", job.key, next_run, job.rewinds);
    return fmt::format("{}:{}", job.key, next_run);
}

std::string trigger_label(const workflows::WorkflowStore& store, const ScheduledJob& job)
{
    if (auto pub = store.get_published(job.workspace, job.workflow))
        if (const models::Node* node = pub->doc.find_node(job.node_id); node && node->kind == "start.briefing")
            return "briefing";
    if (job.cron.find("*/") != std::string::npos && job.cron.ends_with("* * * *"))
        return "interval";
    return "schedule";
}

std::vector<Fire> take_due(const WorkflowEngine& engine, SysClock::time_point now)
{
    const fs::path& root = engine.services().data_dir();
    JobBook& book = *engine.services().app->jobs;
    const workflows::WorkflowStore& store = engine.store();
    const double now_secs = std::chrono::duration<double>(now.time_since_epoch()).count();
    std::vector<Fire> fires;
    std::lock_guard lock(book.mu);
    JobTable table = load(root);
    bool changed = false;
    for (auto& [key, job] : table) {
        auto at = workflows::waits::parse_rfc3339_seconds(job.next_run);
        if (!job.enabled || job.running || !at)
            continue;
        if (*at > now_secs) {
            // A due time further ahead than the cron's next one from now was
            // computed before the wall clock stepped back: the job follows
            // the clock from where it is now, from the due time the last
            // look (at most a minute ago) would have met on the new clock.
            // The times it passes again are new fires, with keys of their own.
            auto ahead = sc_next_after(job.cron, now);
            auto ahead_secs = ahead ? workflows::waits::parse_rfc3339_seconds(*ahead) : std::nullopt;
            if (!ahead_secs || *ahead_secs >= *at)
                continue;
            auto again = sc_next_after(job.cron, now - std::chrono::minutes(1));
            job.next_run = again.value_or(*ahead);
            ++job.rewinds;
            changed = true;
            at = workflows::waits::parse_rfc3339_seconds(job.next_run);
            if (!at || *at > now_secs)
                continue;
        }
        // A clock that jumped ahead (or a loop that woke late) passed due
        // times: one run, for the latest of them.
        job.next_run = sc_latest_due(job.cron, job.next_run, *at, now);
        ScheduledJob due = job;
        auto next = sc_next_after(job.cron, now);
        if (workflows::dedup::seen(root, fire_key(job, job.next_run))) {
            // Already fired for this time: move on so it cannot stall.
            if (next)
                job.next_run = *next;
            changed = true;
            continue;
        }
        job.running = true;
        job.last_run = due.next_run;
        if (next)
            job.next_run = *next;
        changed = true;
        book.live.insert(key);
        fires.push_back(Fire{std::move(due), trigger_label(store, job)});
    }
    if (changed)
        save(root, table);
    return fires;
}

asio::awaitable<void> fire(std::shared_ptr<const WorkflowEngine> engine, Fire f)
{
    const auto& services = engine->services();
    static constexpr int kRetryWaits[] = {2, 4, 6};
    for (int attempt = 0; attempt <= 3; ++attempt) {
        if (attempt > 0)
            co_await services.clock->sleep(std::chrono::seconds(kRetryWaits[attempt - 1]));
        Json variables = Json::object();
        variables["scheduled_time"] = f.job.next_run;
        variables["node_id"] = f.job.node_id;
        auto result = co_await engine->run_triggered(f.job.workspace, f.job.workflow, f.label, std::move(variables));
        if (result)
            break;
        if (attempt == 3)
            log::linef("workflow", "the scheduled run of '{}' for {} did not start: {}", f.job.workflow,
                       f.job.next_run, result.error().to_string());
    }
    const fs::path& root = services.data_dir();
    JobBook& book = *services.app->jobs;
    std::lock_guard lock(book.mu);
    JobTable table = load(root);
    if (auto it = table.find(f.job.key); it != table.end()) {
        it->second.running = false;
        save(root, table);
    }
    book.live.erase(f.job.key);
}

SysClock::duration until_next_look(const fs::path& root, SysClock::time_point now)
{
    using namespace std::chrono;
    // Due times are whole minutes; the next boundary is never more than a
    // minute away, so a job added meanwhile or a wall clock that jumped is
    // seen within a minute too.
    auto boundary = floor<minutes>(now) + minutes(1);
    const double now_secs = duration<double>(now.time_since_epoch()).count();
    SysClock::time_point wake = boundary;
    for (const auto& [_, job] : load(root)) {
        if (!job.enabled || job.running)
            continue;
        auto at = workflows::waits::parse_rfc3339_seconds(job.next_run);
        if (!at || *at <= now_secs)
            continue;
        auto due = SysClock::time_point(duration_cast<SysClock::duration>(duration<double>(*at)));
        wake = std::min(wake, due);
    }
    return std::max(wake - now, SysClock::duration(milliseconds(1)));
}

asio::awaitable<void> run_loop(std::shared_ptr<const WorkflowEngine> engine)
{
    const auto& services = engine->services();
    const fs::path& root = services.data_dir();
    // A look that fails (a table it cannot read, a cron it cannot step) is
    // logged and the next one comes at the next minute: the loop never ends
    // while the engine runs, or every schedule would stop without a word.
    while (true) {
        SysClock::duration wait = std::chrono::minutes(1);
        try {
            wait = until_next_look(root, services.clock->wall());
        } catch (const std::exception& e) {
            log::linef("workflow", "the schedule's next look could not be worked out: {}", e.what());
        }
        co_await services.clock->sleep(std::chrono::duration_cast<Clock::Duration>(wait));
        try {
            for (auto& f : take_due(*engine, services.clock->wall()))
                asio::co_spawn(services.executor, fire(engine, std::move(f)), asio::detached);
        } catch (const std::exception& e) {
            log::linef("workflow", "the schedule's look failed: {}", e.what());
        }
    }
}

}  // namespace pelunox::workflow_engine::scheduler
