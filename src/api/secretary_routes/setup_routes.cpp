#include "api/secretary_routes/setup_routes.hpp"

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "api/secretary_routes/common.hpp"
#include "app/app_state.hpp"
#include "core/text/unicode.hpp"
#include "models/mobile_number.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/daemon/lifecycle.hpp"
#include "secretary/office/workspace.hpp"
#include "secretary/onboarding/pairing.hpp"
#include "secretary/onboarding/registration.hpp"
#include "secretary/orders/brief.hpp"
#include "secretary/orders/staff_folder.hpp"
#include "staff/staff_store.hpp"
#include "stores/workspace_store.hpp"

namespace pelunox::api::secretary_routes {

namespace asio = boost::asio;
namespace daemon = secretary::daemon;
namespace login = secretary::login;
using secretary::SecretaryConfig;

namespace {

// The user's and the Secretary's numbers, both normalised: neither may be
// empty and they may not be the same number.
Result<void> check_numbers(std::string_view user, std::string_view secretary)
{
    if (user.empty() || secretary.empty())
        return fail("both mobile numbers are required");
    if (user == secretary)
        return fail("the Secretary mobile number must be different from your own mobile number");
    return ok();
}

// A URL as the duplicate test of the setup compares it: stored the way
// add_app stores it, without trailing "/".
std::string url_key(std::string_view url)
{
    std::string key = login::normalize_app_url(url);
    while (!key.empty() && key.back() == '/')
        key.pop_back();
    return key;
}

// Adds the social apps of the setup form that the company does not have
// yet. Apps the registration refuses are left out without a word: the
// answer's status shows what was added.
void add_social_apps(const ApiState& state, const std::string& company, const SecretaryConfig& config,
                     const std::vector<SecretarySocialAppRequest>& apps)
{
    std::set<std::string> known;
    for (const auto& [id, app] : config.webapps)
        known.insert(url_key(app.url));
    for (const auto& requested : apps) {
        if (unicode_blank(requested.name) || unicode_blank(requested.url))
            continue;
        // An app listed twice in one form is added once.
        if (!known.insert(url_key(requested.url)).second)
            continue;
        login::NewApp fields{.name = requested.name,
                             .url = std::string(unicode_trim(requested.url)),
                             .auth = "protected",
                             .login_mode = "user",
                             .usage = "social"};
        (void)login::add_app(*state.app, company, fields);
    }
}

// The patch's thinking mode: one of the three modes as written (trimmed),
// anything else the middle one.
std::string thinking_mode_of(std::string_view requested)
{
    const std::string_view mode = unicode_trim(requested);
    if (mode == "fast" || mode == "balanced" || mode == "accurate")
        return std::string(mode);
    return "balanced";
}

// Applies the patch to the stored configuration. The numbers are checked
// only when the patch gives one of them; a refused patch changes nothing.
Result<void> apply_patch(SecretaryConfig& config, const SecretaryConfigPatch& patch)
{
    if (!patch.user_mobile.empty() || !patch.secretary_mobile.empty()) {
        std::string user = patch.user_mobile.empty() ? config.user_mobile : models::normalize_mobile(patch.user_mobile);
        std::string secretary = patch.secretary_mobile.empty() ? config.secretary_mobile
                                                               : models::normalize_mobile(patch.secretary_mobile);
        TRY(check_numbers(user, secretary));
        config.user_mobile = std::move(user);
        config.secretary_mobile = std::move(secretary);
    }
    if (patch.auto_join_groups)
        config.auto_join_groups = *patch.auto_join_groups;
    if (patch.always_connected)
        config.always_connected = *patch.always_connected;
    if (patch.enabled)
        config.enabled = *patch.enabled;
    if (patch.workspace_dir)
        config.workspace_dir = std::string(unicode_trim(*patch.workspace_dir));
    if (patch.thinking_mode)
        config.thinking_mode = thinking_mode_of(*patch.thinking_mode);
    return ok();
}

}  // namespace

Response secretary_setup(const ApiState& state, Request& req)
{
    auto body = secretary_body<SecretarySetupRequest>(req);
    if (!body)
        return std::move(body.error());
    const std::string company = request_company(state, req.headers);
    const std::string user = models::normalize_mobile(body->user_mobile);
    const std::string secretary = models::normalize_mobile(body->secretary_mobile);
    if (auto checked = check_numbers(user, secretary); !checked)
        return secretary_failure(checked.error().message());

    secretary::SecretaryManager& manager = *secretary::manager_of(*state.app);
    if (auto staff = secretary::orders::ensure_staff(manager); !staff)
        return secretary_failure(staff.error().message());
    // Only the two numbers change, on the configuration as stored now.
    auto saved = manager.update_config(company, [&](SecretaryConfig& config) -> Result<void> {
        config.user_mobile = user;
        config.secretary_mobile = secretary;
        return ok();
    });
    if (!saved)
        return secretary_failure(saved.error().message());

    add_social_apps(state, company, *saved, body->social_apps);
    secretary::orders::refresh_brief_boss_line(secretary::orders::staff_folder(manager.data_dir()), user);
    if (saved->auto_join_groups)
        secretary::pairing::backfill_groups_for(*state.app, company);
    secretary::workspace::ensure_workspace_assignments(*state.app);
    return ok_with_status(state, company, Json::object());
}

asio::awaitable<Response> secretary_config_patch(ApiState state, Request& req)
{
    auto body = secretary_body<SecretaryConfigPatch>(req);
    if (!body)
        co_return std::move(body.error());
    const std::string company = request_company(state, req.headers);
    secretary::SecretaryManager& manager = *secretary::manager_of(*state.app);

    // Read, changed and written under the company's update lock, so a change
    // saved by another request meanwhile is kept.
    bool was_enabled = false;
    auto saved = manager.update_config(company, [&](SecretaryConfig& config) -> Result<void> {
        was_enabled = config.enabled;
        return apply_patch(config, *body);
    });
    if (!saved)
        co_return secretary_failure(saved.error().message());

    if (body->auto_join_groups == true)
        secretary::pairing::backfill_groups_for(*state.app, company);
    (void)secretary::orders::ensure_staff(manager);
    state.app->staff().lock()->reload();
    const auto folder = secretary::workspace::secretary_workspace_dir_for(*state.app, company);
    (void)state.app->workspaces().lock()->builtin_secretary_workspace_for(folder, company);

    if (!was_enabled && saved->enabled)
        daemon::ensure_running(co_await asio::this_coro::executor, state.app);
    else if (was_enabled && !saved->enabled)
        co_await daemon::shutdown_company(manager, company);
    co_return ok_with_status(state, company, Json::object());
}

Response secretary_add_app(const ApiState& state, Request& req)
{
    auto body = secretary_body<SecretaryAddAppRequest>(req);
    if (!body)
        return std::move(body.error());
    const std::string company = request_company(state, req.headers);
    login::NewApp fields{.name = std::move(body->name),
                         .url = std::move(body->url),
                         .auth = std::move(body->auth),
                         .login_mode = std::move(body->login_mode),
                         .usage = std::move(body->usage),
                         .username = std::move(body->username),
                         .password = std::move(body->password),
                         .refresh_minutes = body->refresh_minutes};
    auto added = login::add_app(*state.app, company, fields);
    if (!added)
        return secretary_failure(added.error().message());
    return ok_with_status(state, company, Json{{"app", added->to_json()}});
}

}  // namespace pelunox::api::secretary_routes
