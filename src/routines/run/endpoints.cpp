#include "routines/run/endpoints.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "companies/company_store.hpp"
#include "core/text/unicode.hpp"
#include "events/bus.hpp"
#include "models/company_ids.hpp"
#include "routines/run/spawn.hpp"
#include "routines/store.hpp"
#include "stores/ids.hpp"
#include "stores/workspace_store.hpp"
#include "workflow_engine/system_workflows.hpp"

namespace pelunox::routines {

namespace {

std::string not_found(const std::string& id) { return fmt::format("routine '{}' not found", id); }

std::string invalid_cron(const std::string& cron) { return fmt::format("invalid cron expression: '{}'", cron); }

Reply routine_reply(unsigned status, const Routine& routine) { return Reply{status, routine.to_json()}; }

Reply save_failed(const Error& error) { return err(500, error.to_string()); }

// The fields create and update both take from the body.
void take_body_fields(Routine& r, RoutineInput& in)
{
    r.title = std::string(unicode_trim(in.title));
    r.prompt = std::move(in.prompt);
    r.cron = std::string(unicode_trim(in.cron));
    r.enabled = in.enabled;
    r.workspace_id = std::move(in.workspace_id);
    r.directory = std::move(in.directory);
    r.script = std::move(in.script);
    r.notes = std::move(in.notes);
    r.files = std::move(in.files);
    r.provider_id = std::string(unicode_trim(in.provider_id));
    r.model_id = std::string(unicode_trim(in.model_id));
}

// The company of a new routine: its workspace's when the workspace exists,
// else the body's (resolved) or the request's.
std::string new_routine_company(const RoutineHandle& app, const std::optional<std::string>& header,
                                const RoutineInput& in)
{
    if (!in.workspace_id.empty()) {
        auto workspaces = app.workspaces().lock();
        if (auto ws = workspaces->get_workspace(in.workspace_id))
            return models::workspace_company(ws->company_id);
        return request_company(app, header, in.company_id);
    }
    if (!unicode_blank(in.company_id))
        return app.companies().lock()->resolve(in.company_id);
    return request_company(app, header, "");
}

Routine* first_with_id(std::vector<Routine>& list, const std::string& id)
{
    auto it = std::find_if(list.begin(), list.end(), [&](const Routine& r) { return r.id == id; });
    return it == list.end() ? nullptr : &*it;
}

std::optional<Routine> find_routine(const RoutineHandle& app, const std::string& id)
{
    for (auto& r : load(app.data_dir))
        if (r.id == id)
            return std::move(r);
    return std::nullopt;
}

std::string next_run_now(const std::string& cron) { return compute_next_run(cron, std::chrono::system_clock::now()); }

}  // namespace

Reply err(unsigned status, std::string message) { return Reply{status, Json{{"error", std::move(message)}}}; }

Reply err(std::string message) { return err(400, std::move(message)); }

std::string request_company(const RoutineHandle& app, const std::optional<std::string>& header,
                            std::string_view fallback)
{
    auto companies = app.companies().lock();
    std::optional<std::string_view> explicit_id;
    if (header)
        explicit_id = *header;
    return companies::active_company(*companies, explicit_id, fallback);
}

Reply create_routine(const RoutineHandle& app, const std::optional<std::string>& header, RoutineInput input)
{
    if (unicode_blank(input.title))
        return err("title is required");
    if (!valid_cron(input.cron))
        return err(invalid_cron(input.cron));
    const std::string now = stores::now_iso();
    Routine r;
    r.company_id = new_routine_company(app, header, input);
    r.id = stores::new_id();
    take_body_fields(r, input);
    r.next_run = next_run_now(r.cron);
    r.created_at = now;
    r.updated_at = now;
    std::error_code ec;
    std::filesystem::create_directories(r.dir(app.data_dir), ec);
    auto saved = update(app.data_dir, [&](std::vector<Routine>& list) {
        list.push_back(r);
        return Change::Save;
    });
    if (!saved)
        return save_failed(saved.error());
    workflow_engine::system::sync_all(app);
    return routine_reply(201, r);
}

Reply update_routine(const RoutineHandle& app, const std::string& id, RoutineInput input)
{
    if (!valid_cron(input.cron))
        return err(invalid_cron(input.cron));
    std::optional<std::string> company;
    if (!unicode_blank(input.company_id))
        company = app.companies().lock()->resolve(input.company_id);
    std::optional<Routine> changed;
    auto saved = update(app.data_dir, [&](std::vector<Routine>& list) {
        Routine* r = first_with_id(list, id);
        if (!r)
            return Change::Keep;
        const bool cron_changed = r->cron != unicode_trim(input.cron);
        take_body_fields(*r, input);
        if (company)
            r->company_id = *company;
        if (unicode_blank(r->company_id))
            r->company_id = std::string(models::default_company_id);
        r->updated_at = stores::now_iso();
        if (cron_changed || r->next_run.empty())
            r->next_run = next_run_now(r->cron);
        changed = *r;
        return Change::Save;
    });
    if (!saved)
        return save_failed(saved.error());
    if (!changed)
        return err(404, not_found(id));
    workflow_engine::system::sync_all(app);
    return routine_reply(200, *changed);
}

Reply set_routine_enabled(const RoutineHandle& app, const std::string& id, bool enabled)
{
    std::optional<Routine> changed;
    auto saved = update(app.data_dir, [&](std::vector<Routine>& list) {
        Routine* r = first_with_id(list, id);
        if (!r)
            return Change::Keep;
        r->enabled = enabled;
        r->updated_at = stores::now_iso();
        r->next_run = enabled ? next_run_now(r->cron) : std::string();
        changed = *r;
        return Change::Save;
    });
    if (!saved)
        return save_failed(saved.error());
    if (!changed)
        return err(404, not_found(id));
    workflow_engine::system::sync_all(app);
    return routine_reply(200, *changed);
}

Reply list_routines(const RoutineHandle& app, const std::optional<std::string>& header)
{
    const std::string company = request_company(app, header, "");
    std::vector<Routine> mine;
    for (auto& r : load(app.data_dir)) {
        const std::string& owner = r.company_id.empty() ? std::string(models::default_company_id) : r.company_id;
        if (owner == company)
            mine.push_back(std::move(r));
    }
    std::stable_sort(mine.begin(), mine.end(),
                     [](const Routine& a, const Routine& b) { return a.created_at > b.created_at; });
    const auto now = std::chrono::system_clock::now();
    Json list = Json::array();
    for (auto& r : mine) {
        r.next_run = r.enabled && !r.panicked ? compute_next_run(r.cron, now) : std::string();
        list.push_back(r.to_json());
    }
    return Reply{200, Json{{"routines", std::move(list)}}};
}

Reply delete_routine(const RoutineHandle& app, const std::string& id)
{
    bool removed = false;
    auto saved = update(app.data_dir, [&](std::vector<Routine>& list) {
        auto before = list.size();
        std::erase_if(list, [&](const Routine& r) { return r.id == id; });
        removed = list.size() != before;
        return removed ? Change::Save : Change::Keep;
    });
    if (!saved)
        return save_failed(saved.error());
    if (!removed)
        return err(404, not_found(id));
    workflow_engine::system::sync_all(app);
    return Reply{200, Json{{"ok", true}}};
}

asio::awaitable<Reply> run_routine_now(chat::ChatRuntime state, std::string id, bool initial)
{
    std::optional<Routine> routine = find_routine(*state.routine_handle, id);
    if (!routine)
        co_return err(404, not_found(id));
    Routine copy = std::move(*routine);
    auto started = co_await spawn_routine_run(state, std::move(copy), initial);
    if (!started)
        co_return err(409, started.error().to_string());
    co_return Reply{200, Json{{"ok", true}, {"session_id", *started}}};
}

asio::awaitable<Reply> rerun_routine(chat::ChatRuntime state, std::string id)
{
    const RoutineHandle& app = *state.routine_handle;
    std::optional<Routine> reset;
    auto saved = update(app.data_dir, [&](std::vector<Routine>& list) {
        Routine* r = first_with_id(list, id);
        if (!r)
            return Change::Keep;
        r->panicked = false;
        r->error_streak = 0;
        r->last_status.clear();
        r->status_note.clear();
        r->next_run = r->enabled ? next_run_now(r->cron) : std::string();
        r->updated_at = stores::now_iso();
        reset = *r;
        return Change::Save;
    });
    if (!saved)
        co_return save_failed(saved.error());
    if (!reset)
        co_return err(404, not_found(id));
    Json payload = Json::object();
    payload["routine_id"] = reset->id;
    payload["session_id"] = reset->session_id;
    payload["title"] = reset->title;
    payload["status"] = "rerun";
    payload["panicked"] = false;
    payload["note"] = "";
    events::emit_global(app.events, "routine.status", std::move(payload));
    workflow_engine::system::sync_all(app);
    Routine copy = std::move(*reset);
    auto started = co_await spawn_routine_run(state, std::move(copy), false);
    if (!started)
        co_return err(409, started.error().to_string());
    co_return Reply{200, Json{{"ok", true}, {"session_id", *started}}};
}

}  // namespace pelunox::routines
