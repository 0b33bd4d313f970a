/*
 * Turns room triggers into posted messages, driven by two polling loops or by a direct call. The
 * time loop compares timer triggers with records in a JSON file and saves the new record before it
 * starts a fire; the folder watch compares listings with those it keeps in memory. Timer state
 * thus outlives a restart, while folder baselines are taken anew. Both loops end in fire_trigger,
 * which looks up room and trigger again, renders the text and hands it to post_message. Both key
 * their state by room id and trigger id joined with a colon.
 */
#include "groups/run/triggers.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include "core/async.hpp"
#include "core/log.hpp"
#include "core/text/unicode.hpp"
#include "groups/group_store.hpp"
#include "groups/office/digest.hpp"
#include "groups/office/when.hpp"
#include "groups/run/post.hpp"
#include "stores/files.hpp"
#include "stores/ids.hpp"
#include "stores/settings_store.hpp"
#include "workflows/cron.hpp"

namespace pelunox::groups::run {

namespace {

struct TimerDue {
    std::string group_id;
    std::string trigger_id;
    std::string key;
};

// Gives an empty string for a config that is not an object, a missing key or a value that is not a
// string, so {"path": 5} counts as no path.
std::string config_text(const Json& config, const char* key)
{
    if (config.is_object())
        if (auto it = config.find(key); it != config.end() && it->is_string())
            return it->get<std::string>();
    return "";
}

// Writes an absent value as null, so both keys appear in each saved record.
Json nullable(const std::optional<std::string>& v)
{
    return v ? Json(*v) : Json(nullptr);
}

// Decides one timer trigger at `now`; may write its first record.
bool timer_due(const GroupTrigger& t, ScheduledTrigger& rec, bool& known, Clock::time_point now)
{
    const std::string now_text = stores::format_iso(now);
    if (t.kind == "interval") {
        // An interval trigger seen for the first time does not fire; its period starts counting
        // now. `known` tells run_pass to store the new record.
        if (!rec.last_fired) {
            rec = ScheduledTrigger{now_text, std::nullopt};
            known = true;
            return false;
        }
        auto last = office::parse_rfc3339(*rec.last_fired).value_or(now);
        auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - last);
        // The period is a lower bound, since it is checked only when a pass runs: 15 seconds with
        // passes 10 seconds apart fires after about 20.
        return elapsed >= interval_period(t.config);
    }
    // Cron kinds first store their next time and fire on a later pass that has reached it. When no
    // next time can be computed, the record stays as it was and the following pass tries again.
    if (!rec.next_run) {
        if (auto next = workflows::scheduler::next_fire_iso(config_text(t.config, "cron"), now)) {
            rec = ScheduledTrigger{std::nullopt, *next};
            known = true;
        }
        return false;
    }
    auto at = office::parse_rfc3339(*rec.next_run);
    // A time that went by while the process was down is due on the first pass after the start.
    return at && *at <= now;
}

void fire_in_background(const chat::ChatRuntime& api, std::string group_id, std::string trigger_id, Json extra)
{
    // The lambda captures nothing and takes its arguments by value, because the coroutine goes on
    // after this function has returned. Nobody waits for the result, so an error ends up in the
    // log.
    auto fire = [](chat::ChatRuntime api, std::string group, std::string trigger, Json extra) -> asio::awaitable<void> {
        // Kept for the log line, as the originals are moved into fire_trigger.
        std::string shown_group = group, shown_trigger = trigger;
        Result<GroupMessage> posted =
            co_await fire_trigger(std::move(api), std::move(group), std::move(trigger), std::move(extra));
        if (!posted)
            log::linef("groups", "trigger {}:{} failed: {}", shown_group, shown_trigger, posted.error().message());
    };
    asio::co_spawn(api.runs->executor(), fire(api, std::move(group_id), std::move(trigger_id), std::move(extra)),
                   asio::detached);
}

}  // namespace

Result<ScheduledTrigger> ScheduledTrigger::from_json(const Json& v)
{
    FieldReader r(v);
    ScheduledTrigger s;
    s.last_fired = TRY(r.get_opt<std::string>("last_fired"));
    s.next_run = TRY(r.get_opt<std::string>("next_run"));
    return s;
}

Json ScheduledTrigger::to_json() const
{
    Json j = Json::object();
    j["last_fired"] = nullable(last_fired);
    j["next_run"] = nullable(next_run);
    return j;
}

std::filesystem::path schedule_path(const std::filesystem::path& data_dir)
{
    return data_dir / "config" / "groups" / "schedule.json";
}

Schedule load_schedule(const std::filesystem::path& data_dir)
{
    auto text = stores::read_text_file(schedule_path(data_dir));
    // The outer check is the outcome of the read, the inner one whether there was any text. With
    // an empty map each timer counts as new, so losing the file delays fires and does not set them
    // all off at once.
    if (!text || !*text)
        return {};
    auto map = stores::parse_json_map<ScheduledTrigger>(**text);
    return map ? std::move(*map) : Schedule{};
}

Result<void> save_schedule(const std::filesystem::path& data_dir, const Schedule& schedule)
{
    return stores::save_json_map(schedule_path(data_dir), schedule);
}

std::chrono::seconds interval_period(const Json& config)
{
    // The sign is checked first because a negative number read as unsigned would become a huge
    // period. Examples: 0 and 5 give 10, 90 gives 90, while -1, 2.5 and "60" give 3600.
    if (config.is_object())
        if (auto it = config.find("every_secs");
            it != config.end() && (it->is_number_unsigned() || (it->is_number_integer() && it->get<int64_t>() >= 0)))
            return std::chrono::seconds(std::max<uint64_t>(10, it->get<uint64_t>()));
    return std::chrono::seconds(3600);
}

// Reads the setting at each call, so the loops notice a change at their next pass.
bool groups_enabled(const GroupHandle& app) { return app.settings().lock()->settings().modules.groups_enabled; }

// Room and trigger are looked up at the moment of firing, so one deleted since the pass that found
// it due gives an error and no message. The schedule file is not touched here: a direct call does
// not shift a timer.
asio::awaitable<Result<GroupMessage>> fire_trigger(chat::ChatRuntime api, std::string group_id,
                                                   std::string trigger_id, Json extra)
{
    const GroupHandle& app = *api.group_handle;
    std::optional<Group> group = app.groups().lock()->get(group_id);
    if (!group)
        co_return fail(fmt::format("group '{}' not found", group_id));
    const GroupTrigger* found = group->find_trigger(trigger_id);
    if (!found)
        co_return fail(fmt::format("trigger '{}' not found", trigger_id));
    const GroupTrigger t = *found;
    // Only the trigger's own switch is checked here; a disabled room is refused by post_message.
    if (!t.enabled)
        co_return fail(std::string("trigger is disabled"));

    const std::string tmpl = config_text(t.config, "template");
    // Later values replace earlier ones: config, then `extra`, then the three set below. For a
    // folder trigger ${path} is therefore the new file's name and not the configured folder.
    Json vars = t.config;
    if (vars.is_object()) {
        if (extra.is_object())
            for (auto it = extra.begin(); it != extra.end(); ++it)
                vars[it.key()] = it.value();
        vars["group"] = group->title;
        vars["trigger"] = t.label;
        vars["time"] = stores::now_iso();
    }
    std::string content;
    // In a briefing the template is just the heading, and the digest follows it whatever the
    // template says. A blank template gets the default heading here, whereas the other kinds fall
    // back only when it is completely empty.
    if (t.kind == "briefing") {
        std::string heading(unicode_trim(tmpl));
        heading = heading.empty() ? fmt::format("\u2600\uFE0F Morning briefing \u2014 {}:", group->title)
                                  : run::render(heading, vars);
        std::string digest = office::compose_digest(*app.groups().lock(), group->title);
        content = heading + "\n" + digest;
    } else {
        content = tmpl.empty() ? fmt::format("\u26A1 Trigger {} fired", t.label) : run::render(tmpl, vars);
    }
    Json meta = Json::object();
    meta["trigger_id"] = t.id;
    meta["trigger_kind"] = t.kind;
    // Moved only after the text has been rendered from it.
    meta["vars"] = std::move(vars);
    co_return run::post_message(api, group_id, "trigger", "trigger", content, std::move(meta));
}

size_t TimeLoop::run_pass(Clock::time_point now)
{
    const GroupHandle& app = *api_.group_handle;
    if (!groups_enabled(app))
        return 0;
    Schedule schedule = load_schedule(app.data_dir);
    std::vector<TimerDue> due;
    for (const auto& group : app.groups().lock()->list()) {
        if (!group.enabled)
            continue;
        for (const auto& t : group.triggers) {
            if (!t.enabled || (t.kind != "interval" && t.kind != "schedule" && t.kind != "briefing"))
                continue;
            std::string key = group.id + ":" + t.id;
            auto it = schedule.find(key);
            // Works on a copy, so a trigger that is still not known after timer_due adds no empty
            // record to the schedule.
            ScheduledTrigger rec = it == schedule.end() ? ScheduledTrigger{} : it->second;
            bool known = it != schedule.end();
            if (timer_due(t, rec, known, now))
                due.push_back({group.id, t.id, key});
            if (known)
                schedule[key] = rec;
        }
    }
    // Written unless the file already holds exactly this text (a durable
    // write at every pass would cost each pass a disk flush); the next pass
    // works from what the file holds.
    auto on_disk = stores::read_text_file(schedule_path(app.data_dir));
    if (!on_disk || !*on_disk || **on_disk != to_pretty_json(stores::json_map_value(schedule)))
        (void)save_schedule(app.data_dir, schedule);

    for (const auto& d : due) {
        // The record is written before the fire starts, so a process that stops in between skips
        // this fire and does not repeat it after the restart.
        Schedule current = load_schedule(app.data_dir);
        ScheduledTrigger& rec = current[d.key];
        rec.last_fired = stores::format_iso(now);
        // The next time counts from `now`, not from the time that was due, so missed times do not
        // pile up: an hourly trigger due at 09:00 and first checked at 11:30 fires once and is
        // next due at 12:00.
        if (auto group = app.groups().lock()->get(d.group_id))
            if (const GroupTrigger* t = group->find_trigger(d.trigger_id);
                t && (t->kind == "schedule" || t->kind == "briefing") && t->config.is_object() &&
                t->config.contains("cron") && t->config["cron"].is_string())
                rec.next_run = workflows::scheduler::next_fire_iso(t->config["cron"].get<std::string>(), now);
        (void)save_schedule(app.data_dir, current);
        Json extra = Json::object();
        extra["time"] = stores::format_iso(now);
        fire_in_background(api_, d.group_id, d.trigger_id, std::move(extra));
    }
    return due.size();
}

size_t FolderWatch::run_pass()
{
    const GroupHandle& app = *api_.group_handle;
    if (!groups_enabled(app)) {
        // Forgetting the baselines makes the first pass after the module is switched on again a
        // first pass for each folder, so files added meanwhile do not fire.
        seen_.clear();
        return 0;
    }
    struct Watched {
        std::string group_id, trigger_id, workspace, path, label;
    };
    std::vector<Watched> watched;
    for (const auto& group : app.groups().lock()->list()) {
        if (!group.enabled)
            continue;
        for (const auto& t : group.triggers)
            if (t.enabled && t.kind == "folder") {
                // A string in the config, even an empty one, takes precedence over the room's
                // workspace.
                std::string ws =
                    t.config.is_object() && t.config.contains("workspace") && t.config["workspace"].is_string()
                        ? t.config["workspace"].get<std::string>()
                        : group.workspace;
                watched.push_back({group.id, t.id, ws, config_text(t.config, "path"), t.label});
            }
    }
    size_t fired = 0;
    for (const auto& w : watched) {
        // Without this check an unset path would resolve to the workspace folder itself and watch
        // that.
        if (w.path.empty())
            continue;
        const std::string key = w.group_id + ":" + w.trigger_id;
        fs_inputs::Signature now = fs_inputs::dir_signature(run::resolve(app, w.workspace, w.path));
        // The first pass only takes the baseline; an empty folder is a
        // baseline too, so the first file dropped into it fires.
        auto seen = seen_.find(key);
        const bool first_pass = seen == seen_.end();
        fs_inputs::Signature before = first_pass ? fs_inputs::Signature{} : seen->second;
        std::vector<std::string> fresh;
        // Only names count, not modification times. With a and b before and b and c now, c fires;
        // if a comes back later, it fires as well, since the baseline no longer holds it.
        for (const auto& [name, mtime] : now)
            if (!before.contains(name))
                fresh.push_back(name);
        // Replaced before the fires start, so a file whose fire fails is not tried again on the
        // next pass.
        seen_[key] = now;
        if (first_pass)
            continue;
        fired += fresh.size();
        // One coroutine per trigger awaits its files in turn, which keeps the messages in name
        // order; files of different triggers may interleave.
        auto fire_all = [](chat::ChatRuntime api, Watched w, std::vector<std::string> names) -> asio::awaitable<void> {
            for (const auto& name : names) {
                Json extra = Json::object();
                extra["path"] = name;
                extra["trigger"] = w.label;
                chat::ChatRuntime fire_api = api;
                std::string group = w.group_id, trigger = w.trigger_id;
                Result<GroupMessage> posted =
                    co_await fire_trigger(std::move(fire_api), std::move(group), std::move(trigger), std::move(extra));
                if (!posted)
                    log::linef("groups", "trigger {}:{} failed: {}", w.group_id, w.trigger_id,
                               posted.error().message());
            }
        };
        asio::co_spawn(api_.runs->executor(), fire_all(api_, w, std::move(fresh)), asio::detached);
    }
    return fired;
}

asio::awaitable<void> run_time_loop(chat::ChatRuntime api)
{
    TimeLoop loop(api);
    asio::steady_timer timer(api.runs->executor());
    for (;;) {
        // Set anew after each pass, so passes do not overlap and a slow one pushes the next back.
        // The first pass comes 10 seconds after the start.
        timer.expires_after(std::chrono::seconds(10));
        co_await timer.async_wait(asio::use_awaitable);
        loop.run_pass(Clock::now());
    }
}

asio::awaitable<void> run_file_watch(chat::ChatRuntime api)
{
    // Lives outside the loop because it holds the baselines; a new object for each pass would
    // treat every pass as the first and fire nothing.
    FolderWatch watch(api);
    asio::steady_timer timer(api.runs->executor());
    for (;;) {
        timer.expires_after(std::chrono::seconds(3));
        co_await timer.async_wait(asio::use_awaitable);
        watch.run_pass();
    }
}

bool start_trigger_loops(const chat::ChatRuntime& api)
{
    // Checked once: if the module is off now, switching it on later starts no loops without
    // another call. Loops already running stay alive and skip their work while it is off. Each
    // call that gets past this check starts a further pair.
    if (!groups_enabled(*api.group_handle))
        return false;
    asio::co_spawn(api.runs->executor(), run_time_loop(api), asio::detached);
    asio::co_spawn(api.runs->executor(), run_file_watch(api), asio::detached);
    return true;
}

}  // namespace pelunox::groups::run
