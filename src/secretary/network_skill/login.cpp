#include "connectors/manager.hpp"
#include "connectors/store.hpp"
#include "core/log.hpp"
#include "core/text/unicode.hpp"
#include "models/company_ids.hpp"
#include "models/mobile_number.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/network_skill/network_skill.hpp"
#include "secretary/onboarding/pairing.hpp"
#include "skills/server/evaluation.hpp"
#include "skills/server/supervisor.hpp"

namespace pelunox::secretary::network_skill {

namespace {

// Fewer digits than this are never taken for someone's number: a short
// code or extension must not pass for the manager's phone.
constexpr std::size_t kMinNumberDigits = 8;

struct LoginFlow {
    std::string company;
    skills::Skill skill;
    std::string start;
    std::string submit;
};

Result<LoginFlow> login_flow(const SecretaryHandle& state, const std::string& company_text, const std::string& app_id)
{
    LoginFlow flow;
    flow.company = models::normalize_company_id(company_text);
    auto skill = network_skill_for(state, flow.company, app_id);
    if (!skill)
        return fail(fmt::format("webapp '{}' has no network-level skill installed", app_id));
    if (!skill->adapter || !skill->adapter->network || !skill->adapter->network->login)
        return fail(fmt::format("webapp '{}' declares no network login flow", app_id));
    const auto& login = *skill->adapter->network->login;
    flow.start = login.start.value_or("login_start");
    flow.submit = login.submit.value_or("login_submit");
    flow.skill = std::move(*skill);
    return flow;
}

// A login endpoint: the channel's state namespace, no session, no sink.
boost::asio::awaitable<Result<Json>> call_login(const LoginFlow& flow, const std::string& app_id, std::string endpoint,
                                                Json args, std::string_view otherwise)
{
    skills::server::CallInputs in;
    in.skill = skills::server::endpoint_view(flow.skill);
    in.name = std::move(endpoint);
    in.args = std::move(args);
    in.session = Json::object();
    in.ctx = endpoint_ctx(channel_id_for(flow.company, app_id).value_or(""));
    auto reply = co_await run_call(std::move(in));
    if (!reply)
        co_return fail(reply.error().message());
    const Json& r = *reply;
    if (r.is_object()) {
        auto okv = r.find("ok");
        if (okv != r.end() && okv->is_boolean() && okv->get<bool>())
            co_return *reply;
        if (auto e = r.find("error"); e != r.end() && e->is_string())
            co_return fail(e->get<std::string>());
    }
    co_return fail(std::string(otherwise));
}

// An endpoint of the app's skill without arguments.
boost::asio::awaitable<Result<Json>> ask_app(const SharedSecretary& state, const std::string& company,
                                             const std::string& app_id, const char* endpoint)
{
    co_return co_await call_app_endpoint(state, company, app_id, endpoint, Json::object());
}

std::string company_of_record(const WebApp& app, const std::string& company)
{
    return app.company_id.empty() ? company : models::normalize_company_id(app.company_id);
}

}  // namespace

std::string login_digits(std::string_view text)
{
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9')
            out += c;
    return out;
}

bool same_number(std::string_view a_text, std::string_view b_text)
{
    const std::string a = login_digits(a_text), b = login_digits(b_text);
    if (a.size() < kMinNumberDigits || b.size() < kMinNumberDigits)
        return false;
    auto tail = [](const std::string& s) { return s.substr(s.size() > 9 ? s.size() - 9 : 0); };
    return a.ends_with(tail(b)) || b.ends_with(tail(a));
}

bool boss_login_refused(const SecretaryHandle& state, std::string_view company, std::string_view phone)
{
    const SecretaryConfig config = secretary::manager_of(state)->load_for(company);
    const std::string u = models::normalize_mobile(config.user_mobile);
    const std::string s = models::normalize_mobile(config.secretary_mobile);
    const std::string p = models::normalize_mobile(phone);
    return !u.empty() && !s.empty() && u != s && p == u && login_digits(p).size() >= kMinNumberDigits;
}

boost::asio::awaitable<Result<Json>> login_start(SharedSecretary state, std::string company, std::string app_id,
                                                 std::string phone)
{
    auto flow = login_flow(*state, company, app_id);
    if (!flow)
        co_return fail(flow.error().message());
    if (auto app = secretary::manager_of(*state)->webapp_for(flow->company, app_id); app && pairing::is_social(*app)) {
        const std::string owner = company_of_record(*app, flow->company);
        if (boss_login_refused(*state, owner, phone)) {
            const std::string secretary = secretary::manager_of(*state)->load_for(owner).secretary_mobile;
            co_return fail(fmt::format(
                "refusing login with the manager's own number ({}): the secretary app must be logged in with the "
                "secretary number ({}) \xE2\x80\x94 otherwise the manager-pairing code the boss sends is never "
                "received (an account never sees its own messages). Log in again with {}.",
                phone, secretary, secretary));
        }
    }
    Json args = Json::object();
    args["phone"] = phone;
    auto result = co_await call_login(*flow, app_id, flow->start, std::move(args), "login start failed");
    if (!result)
        co_return result;
    (void)secretary::manager_of(*state)->update_webapp(flow->company, app_id, [&](WebApp& stored) {
        stored.username = phone;
        stored.status = login_status::kAwaitingCode;
    });
    co_return result;
}

boost::asio::awaitable<Result<Json>> login_submit(SharedSecretary state, std::string company, std::string app_id,
                                                  std::string code)
{
    auto flow = login_flow(*state, company, app_id);
    if (!flow)
        co_return fail(flow.error().message());
    Json args = Json::object();
    args["code"] = code;
    auto result = co_await call_login(*flow, app_id, flow->submit, std::move(args), "login failed");
    if (!result)
        co_return fail(result.error().message());
    auto app = secretary::manager_of(*state)->webapp_for(flow->company, app_id);
    if (!app)
        co_return fail(fmt::format("webapp '{}' not found", app_id));

    // The account that signed in is checked before the app is marked
    // connected: one signed in with the manager's own number never hears
    // the manager and must not become the app's channel.
    if (pairing::is_social(*app)) {
        const std::string owner = company_of_record(*app, flow->company);
        const SecretaryConfig config = secretary::manager_of(*state)->load_for(owner);
        if (!config.user_mobile.empty()) {
            auto self = co_await ask_app(state, flow->company, app_id, "self");
            std::string own;
            if (self && self->is_object())
                if (auto phone = self->find("phone"); phone != self->end() && phone->is_string())
                    own = phone->get<std::string>();
            if (same_number(own, config.user_mobile)) {
                const SecretaryConfig again = secretary::manager_of(*state)->load_for(owner);
                if (!unicode_trim(again.secretary_mobile).empty() &&
                    models::normalize_mobile(again.secretary_mobile) != models::normalize_mobile(again.user_mobile))
                    co_return fail(fmt::format(
                        "logged in as the manager's own number \xE2\x80\x94 the secretary app must use the secretary "
                        "number ({}), otherwise the manager-pairing code can never arrive (an account never "
                        "receives its own messages). Log in again with {}.",
                        again.secretary_mobile, again.secretary_mobile));
                log::linef("secretary", "{}: logged in as the manager's own number \xE2\x80\x94 skip self-binding",
                           app_id);
            } else {
                (void)co_await ask_app(state, flow->company, app_id, "get_contacts");
                log::linef("secretary",
                           "{}: manager uid not bound yet \xE2\x80\x94 add the manager via add_contact with the "
                           "manager's phone (set_manager:true) or via set_manager_uid",
                           app_id);
            }
        }
    }

    Json user_id = nullptr;
    if (auto it = result->find("user_id"); it != result->end())
        user_id = *it;
    auto saved = secretary::manager_of(*state)->update_webapp(flow->company, app_id, [&](WebApp& stored) {
        stored.status = login_status::kConnected;
        stored.error.clear();
        if (user_id.is_number_integer() &&
            (!user_id.is_number_unsigned() || user_id.get<std::uint64_t>() <= std::uint64_t(INT64_MAX)))
            stored.self_peer = std::to_string(user_id.get<std::int64_t>());
        if (stored.channel_id.empty())
            stored.channel_id = channel_id_for(flow->company, app_id).value_or("");
    });
    if (!saved)
        co_return fail(saved.error().message());
    create_channel(*state, flow->company, *saved, flow->skill);
    if (auto channel = state->connectors->channels().lock()->get(saved->channel_id))
        ensure_session(state, *channel);
    Json answer = Json::object();
    answer["ok"] = true;
    answer["status"] = "connected";
    answer["channel_id"] = saved->channel_id;
    answer["user_id"] = user_id;
    co_return answer;
}

}  // namespace pelunox::secretary::network_skill
