#include "secretary/onboarding/pairing.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "core/random.hpp"
#include "events/bus.hpp"
#include "groups/group_store.hpp"
#include "models/company_ids.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/records.hpp"
#include "secretary/core/state.hpp"
#include "secretary/onboarding/pairing_misses.hpp"

namespace pelunox::secretary::pairing {

namespace {

constexpr std::string_view kSecretaryStaff = "secretary";

Result<WebApp> find_app(const SecretaryHandle& state, std::string_view company, std::string_view app_id)
{
    auto app = secretary::manager_of(state)->webapp_for(company, app_id);
    if (!app)
        return fail(fmt::format("web app '{}' not found", app_id));
    return std::move(*app);
}

// Ends whatever pairing the app has.
Result<WebApp> clear_code(const SecretaryHandle& state, std::string_view company, std::string_view app_id)
{
    return secretary::manager_of(state)->update_webapp(company, app_id, [](WebApp& app) {
        app.pairing_code.clear();
        app.pairing_expires = 0;
    });
}

}  // namespace

std::uint64_t unix_now()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

std::string draw_code()
{
    constexpr std::uint64_t span = kHighestCode - kLowestCode + 1;
    // Values at or above the largest multiple of the span are drawn again,
    // so every code is equally likely.
    constexpr std::uint64_t limit = (std::uint64_t{1} << 32) / span * span;
    for (;;) {
        const std::string bytes = random_bytes(4);
        std::uint32_t v = 0;
        std::memcpy(&v, bytes.data(), sizeof v);
        if (v < limit)
            return std::to_string(kLowestCode + v % span);
    }
}

bool is_social(const WebApp& app)
{
    if (app.usage == "social")
        return true;
    if (app.usage == "work")
        return false;
    return app.kind == "social" || app.kind == "messenger";
}

bool pairing_active(const WebApp& app, std::uint64_t now) { return !app.pairing_code.empty() && now < app.pairing_expires; }

bool pairing_active(const WebApp& app) { return pairing_active(app, unix_now()); }

namespace {

Result<Json> start_pairing(const SecretaryHandle& state, const SharedSecretary& shared,
                           std::optional<boost::asio::any_io_executor> executor, std::string_view company,
                           std::string_view app_id)
{
    auto app = find_app(state, company, app_id);
    if (!app)
        return fail(app.error());
    if (!is_social(*app))
        return fail("manager input applies to social apps only");
    if (!app->pipeline.empty() && app->pipeline != pipeline_state::kReady && app->pipeline != pipeline_state::kWiring)
        return fail("skill learning must finish before setting the manager input");
    if (app->status != login_status::kConnected)
        return fail("the app must be connected before pairing (log it in first)");
    // An app run at network level hears the code only through its realtime
    // session: the pairing makes sure it runs and repairs one that is down.
    std::string listener = "none";
    if (auto hooks = secretary::manager_of(state)->network_hooks(); hooks.listener && shared)
        listener = hooks.listener(shared, models::normalize_company_id(company), *app, executor);
    const std::string code = draw_code();
    const std::uint64_t expires = unix_now() + kPairingTtlSecs;
    auto saved = secretary::manager_of(state)->update_webapp(company, app_id, [&](WebApp& stored) {
        stored.pairing_code = code;
        stored.pairing_expires = expires;
    });
    if (!saved)
        return fail(saved.error());
    forget_misses(state, company, app_id);
    Json answer = Json::object();
    answer["ok"] = true;
    answer["code"] = code;
    answer["expires_at"] = expires;
    answer["ttl_secs"] = kPairingTtlSecs;
    answer["listener"] = listener;
    return answer;
}

}  // namespace

Result<Json> start_manager_pairing(const SecretaryHandle& state, std::string_view company, std::string_view app_id)
{
    return start_pairing(state, nullptr, std::nullopt, company, app_id);
}

Result<Json> start_manager_pairing(const SharedSecretary& state, boost::asio::any_io_executor executor,
                                   std::string_view company, std::string_view app_id)
{
    return start_pairing(*state, state, executor, company, app_id);
}

Result<void> cancel_manager_pairing(const SecretaryHandle& state, std::string_view company, std::string_view app_id)
{
    if (auto app = find_app(state, company, app_id); !app)
        return fail(app.error());
    auto cleared = clear_code(state, company, app_id);
    if (!cleared)
        return fail(cleared.error());
    forget_misses(state, company, app_id);
    return ok();
}

void announce_pairing_started(const SecretaryHandle& state, const WebApp& app, const Json& answer)
{
    auto member = [&](const char* key, Json otherwise) {
        auto it = answer.find(key);
        return it != answer.end() ? *it : otherwise;
    };
    Json payload = Json::object();
    payload["app"] = app.id;
    payload["title"] = app.title;
    auto code = answer.find("code");
    payload["code"] = code != answer.end() && code->is_string() ? code->get<std::string>() : std::string();
    payload["expires_at"] = member("expires_at", 0);
    payload["listener"] = member("listener", "none");
    events::emit_global(state.events, "secretary.manager_pairing_started", std::move(payload));
}

void backfill_groups_for(const SecretaryHandle& state, std::string_view company)
{
    if (!secretary::manager_of(state)->load_for(company).auto_join_groups)
        return;
    auto store = state.groups().lock();
    for (auto& group : store->list_for(models::normalize_company_id(company))) {
        if (std::find(group.members.begin(), group.members.end(), kSecretaryStaff) != group.members.end())
            continue;
        group.members.emplace_back(kSecretaryStaff);
        (void)store->save(group);
    }
}

void backfill_groups(const SecretaryHandle& state) { backfill_groups_for(state, models::default_company_id); }

}  // namespace pelunox::secretary::pairing
