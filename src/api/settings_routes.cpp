#include "api/settings_routes.hpp"

#include "api/extract.hpp"
#include "api/requests.hpp"
#include "api/user_only.hpp"
#include "app/app_state.hpp"
#include "app/reset.hpp"
#include "browser_agent/adapter/backend.hpp"
#include "events/bus.hpp"
#include "staff/handle.hpp"
#include "staff/run/member_guard.hpp"
#include "stores/settings_store.hpp"
#include "workflow_engine/system_workflows.hpp"

namespace pelunox::api::settings {

namespace fs = std::filesystem;

const RecordDesc<DevelopmentSettingsPatch>& DevelopmentSettingsPatch::record()
{
    using Self = DevelopmentSettingsPatch;
    static const RecordDesc<Self> desc = describe<Self>("DevelopmentSettingsPatch", optional_field("mode", &Self::mode));
    return desc;
}

namespace {

// A failed settings write: the store kept the old values, so say so.
Response write_failed(const Error& e) { return error_response(500, e.message()); }

Response settings_refused(unsigned status, std::string_view message)
{
    Json out = Json::object();
    out["ok"] = false;
    out["error"] = message;
    return json_response(status, out);
}

Json browser_answer(const std::string& mode)
{
    Json out = Json::object();
    out["mode"] = mode;
    out["engine"] = "v2";
    return out;
}

}  // namespace

Response get_wisdom_settings(const ApiState& state, Request&)
{
    return json_response(200, state.app->settings().lock()->wisdom_settings().to_json());
}

Response patch_wisdom_settings(const ApiState& state, Request& req)
{
    auto body = json_body<WisdomSettingsPatch>(req);
    if (!body)
        return std::move(body.error());
    const auto& p = *body;
    auto store = state.app->settings().lock();
    // Applied one by one in this order, each clamped by its setter.
    std::optional<Error> failed;
    auto run = [&](auto&& r) {
        if (!failed && !r)
            failed = r.error();
    };
    if (p.enabled)
        run(store->set_wisdom_enabled(*p.enabled));
    if (p.auto_apply)
        run(store->set_wisdom_auto_apply(*p.auto_apply));
    if (p.min_repetitions)
        run(store->set_wisdom_min_reps(*p.min_repetitions));
    if (p.retro_enabled)
        run(store->set_retro_enabled(*p.retro_enabled));
    if (p.retro_min_turns)
        run(store->set_retro_min_turns(*p.retro_min_turns));
    if (p.retro_cooldown_secs)
        run(store->set_retro_cooldown_secs(*p.retro_cooldown_secs));
    if (p.workspace_rules_enabled)
        run(store->set_workspace_rules_enabled(*p.workspace_rules_enabled));
    if (p.review_model_id || p.review_provider_id) {
        auto current = store->wisdom_settings();
        run(store->set_review_model(p.review_model_id.value_or(current.review_model_id),
                                    p.review_provider_id.value_or(current.review_provider_id)));
    }
    if (failed)
        return write_failed(*failed);
    return json_response(200, store->wisdom_settings().to_json());
}

Response get_modules_settings(const ApiState& state, Request&)
{
    Json modules = state.app->settings().lock()->settings().modules.to_json();
    return json_response(200, Json{{"modules", std::move(modules)}});
}

Response patch_modules_settings(const ApiState& state, Request& req)
{
    auto body = json_value_body(req);
    if (!body)
        return std::move(body.error());
    auto flag = [&](const char* key) -> std::optional<bool> {
        if (!body->is_object())
            return std::nullopt;
        auto it = body->find(key);
        if (it == body->end() || !it->is_boolean())
            return std::nullopt;
        return it->get<bool>();
    };
    auto groups = flag("groups_enabled");
    auto workflows = flag("workflows_enabled");
    auto experimental = flag("experimental_enabled");
    auto companies = flag("companies_enabled");
    if (!groups && !workflows && !experimental && !companies)
        return settings_refused(400, "no module flags given");
    auto set = state.app->settings().lock()->set_modules(groups, workflows, experimental, companies);
    if (!set)
        return settings_refused(500, set.error().message());
    Json modules = set->to_json();
    // The system workflows depend on groups_enabled.
    if (groups)
        workflow_engine::system::sync_all(*state.app);
    events::emit_global(state.app->events, "modules.updated", Json{{"modules", modules}});
    Json out = Json::object();
    out["ok"] = true;
    out["modules"] = std::move(modules);
    return json_response(200, out);
}

Response get_development_settings(const ApiState& state, Request&)
{
    return json_response(200, Json{{"mode", state.app->settings().lock()->development_settings().mode}});
}

Response patch_development_settings(const ApiState& state, Request& req)
{
    auto body = json_body<DevelopmentSettingsPatch>(req);
    if (!body)
        return std::move(body.error());
    auto store = state.app->settings().lock();
    if (body->mode) {
        auto set = store->set_dev_mode(*body->mode);
        if (!set)
            return write_failed(set.error());
    }
    return json_response(200, Json{{"mode", store->development_settings().mode}});
}

Response get_provider_settings(const ApiState& state, Request&)
{
    return json_response(200, state.app->settings().lock()->settings().providers.to_json());
}

Response patch_provider_settings(const ApiState& state, Request& req)
{
    auto body = json_body<ProviderSettingsPatch>(req);
    if (!body)
        return std::move(body.error());
    auto store = state.app->settings().lock();
    stores::ProviderSettings next = store->settings().providers;
    if (body->first_byte_timeout_secs)
        next.first_byte_timeout_secs = *body->first_byte_timeout_secs;
    if (body->request_timeout_secs)
        next.request_timeout_secs = *body->request_timeout_secs;
    if (body->max_retries)
        next.max_retries = *body->max_retries;
    if (body->retry_window_secs)
        next.retry_window_secs = *body->retry_window_secs;
    if (auto why = next.problem())
        return settings_refused(400, *why);
    auto set = store->set_provider_limits(next);
    if (!set)
        return write_failed(set.error());
    return json_response(200, set->to_json());
}

Response get_debug_settings(const ApiState& state, Request&)
{
    Json out = Json::object();
    out["dev"] = false;
    out["debug"] = state.app->settings().lock()->settings().debug.to_json();
    return json_response(200, out);
}

Response patch_debug_settings(const ApiState&, Request& req)
{
    auto body = json_value_body(req);
    if (!body)
        return std::move(body.error());
    return settings_refused(403, "debug settings are only available in development builds");
}

Response get_browser_settings(const ApiState& state, Request&)
{
    return json_response(200, browser_answer(state.app->settings().lock()->browser_settings().mode));
}

Response patch_browser_settings(const ApiState& state, Request& req)
{
    auto body = json_body<BrowserSettingsPatch>(req);
    if (!body)
        return std::move(body.error());
    std::string mode;
    {
        auto store = state.app->settings().lock();
        if (body->mode) {
            auto set = store->set_browser_mode(*body->mode);
            if (!set)
                return write_failed(set.error());
            mode = *set;
        } else {
            mode = store->browser_settings().mode;
        }
    }
    // The next browser tool call builds its engine with the mode now set;
    // the webview stays until then (a changed profile choice rebuilds it).
    browser_agent::adapter::empty_engine_slot(*state.app->browser_engine);
    return json_response(200, browser_answer(mode));
}

Response clear_browser_data(const ApiState& state, Request&)
{
    // The engine's webview goes first, so that nothing holds the profile,
    // and the running engine forgets what it kept in memory.
    browser_agent::adapter::clear_engine_data(*state.app->browser_engine, state.app->data_dir);
    const fs::path folder = state.app->data_dir / "browser-data";
    std::error_code ec;
    if (fs::exists(fs::symlink_status(folder, ec))) {
        if (auto removed = app::remove_tree(folder); !removed)
            return error_response(500, "Failed to clear browser data: " + removed.error().message());
    }
    fs::create_directories(folder, ec);
    Json out = Json::object();
    out["ok"] = true;
    out["message"] = "Cleared the agent browser's cached data (cookies, site data and cache).";
    return json_response(200, out);
}

Response end_browser_handoff(const ApiState& state, Request& req)
{
    if (auto refused = refuse_model_process(req))
        return std::move(*refused);
    size_t ended = 0;
    if (state.app->browser_handoffs) {
        auto handoffs = state.app->browser_handoffs->lock();
        ended = handoffs->size();
        handoffs->clear();
    }
    Json out = Json::object();
    out["ok"] = true;
    out["ended"] = ended;
    return json_response(200, out);
}

std::shared_ptr<const guard::Guard> resolved_guard(const ApiState& state, const std::string& staff_id,
                                                   std::shared_ptr<const guard::Guard> given)
{
    if (given)
        return given;
    if (auto scoped = staff::run::scoped_guard(state.guard, *state.staff_handle, staff_id))
        return scoped;
    return state.guard;
}

}  // namespace pelunox::api::settings
