#include "connectors/manager.hpp"
#include "connectors/store.hpp"
#include "core/log.hpp"
#include "models/company_ids.hpp"
#include "secretary/adapters/lookup.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/network/session_material.hpp"
#include "secretary/network_skill/network_skill.hpp"
#include "secretary/onboarding/pairing.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "skills/server/state_store.hpp"
#include "skills/server/supervisor.hpp"

namespace pelunox::secretary::network_skill {

namespace {

// A signed 64-bit decimal: an optional sign, then digits only; 0 otherwise.
std::int64_t user_id_number(const std::string& text)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == text.size())
        return 0;
    unsigned __int128 value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return 0;
        value = value * 10 + unsigned(text[i] - '0');
        if (value > (unsigned __int128)INT64_MAX + 1)
            return 0;
    }
    if (!negative && value > INT64_MAX)
        return 0;
    return negative ? std::int64_t(-(__int128)value) : std::int64_t(value);
}

}  // namespace

boost::asio::awaitable<Result<std::string>> heal_session_from_browser(SharedSecretary state, std::string company_text,
                                                                      std::string app_id)
{
    const std::string company = models::normalize_company_id(company_text);
    auto app = secretary::manager_of(*state)->webapp_for(company, app_id);
    if (!app)
        co_return fail(fmt::format("webapp '{}' not found", app_id));
    auto skill = network_skill_for(*state, company, app_id);
    if (!skill)
        co_return fail(fmt::format("webapp '{}' has no network-level skill installed", app_id));
    log::linef("heal", "'{}': acquiring browser session\xE2\x80\xA6", app_id);
    auto browser = co_await pool::acquire_browser(*state, company, app_id, WebAppProfile::from(*app));
    if (!browser)
        co_return fail(fmt::format("browser session unavailable ({}) \xE2\x80\x94 log the app in again",
                                   browser.error().message()));
    log::linef("heal", "'{}': browser acquired, reading session material\xE2\x80\xA6", app_id);
    // The material holds live credentials: only the token taken from it is
    // kept, and only in the skill's own state.
    Json material = co_await network::read_session_material(*browser, *skill);
    browser->reset();
    auto token = adapter::primary_token(material);
    if (!token)
        co_return fail(std::string(
            "the browser session holds no usable token \xE2\x80\x94 log the app in again in the browser"));
    auto uid = jwt_session_uid(*token);
    if (!uid)
        co_return fail(std::string("the browser token is not a readable session (re-login)"));

    const std::string channel_id = channel_id_of(company, *app);
    const std::string ns = "ch:" + channel_id;
    const auto view = skills::server::endpoint_view(*skill);
    skills::server::skill_state_set_namespaced(view, ns, "token", Json(*token));

    if (pairing::is_social(*app)) {
        auto self = co_await call_app_endpoint(state, company, app_id, "self", Json::object());
        if (self) {
            std::string phone;
            if (self->is_object())
                if (auto p = self->find("phone"); p != self->end() && p->is_string())
                    phone = p->get<std::string>();
            if (boss_login_refused(*state, company, phone)) {
                skills::server::skill_state_set_namespaced(view, ns, "token", Json());
                co_return fail(fmt::format(
                    "the browser is signed in as the manager's own number \xE2\x80\x94 sign it in with the secretary "
                    "number ({}) instead, otherwise pairing can never complete",
                    secretary::manager_of(*state)->load_for(company).secretary_mobile));
            }
        }
    }
    skills::server::skill_state_set_namespaced(view, ns, "user_id", Json(user_id_number(*uid)));

    auto saved = secretary::manager_of(*state)->update_webapp(company, app_id, [&](WebApp& stored) {
        stored.self_peer = *uid;
        stored.status = login_status::kConnected;
        stored.error.clear();
        if (stored.channel_id.empty())
            stored.channel_id = channel_id_for(company, app_id).value_or("");
    });
    if (!saved)
        co_return fail(fmt::format("webapp '{}' not found", app_id));
    create_channel(*state, company, *saved, *skill);
    {
        auto store = state->connectors->channels().lock();
        if (auto channel = store->get(saved->channel_id))
            ensure_session(state, *channel);
    }
    log::linef("network-skill", "'{}': socket token healed from the browser session (uid {})", app_id, *uid);
    co_return *uid;
}

}  // namespace pelunox::secretary::network_skill
