#include "secretary/login/prepare.hpp"

#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "secretary/core/state.hpp"
#include "secrets/secrets_store.hpp"
#include "secretary/adapters/lookup.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/onboarding/cdp_login.hpp"
#include "secretary/onboarding/login_fills.hpp"
#include "secretary/onboarding/page_scripts.hpp"

namespace pelunox::secretary::cdp_login {

namespace asio = boost::asio;

namespace {

constexpr int kProbes = 6;
constexpr auto kProbePause = std::chrono::milliseconds(800);
constexpr auto kSwitchPause = std::chrono::milliseconds(1200);

asio::awaitable<void> pause(std::chrono::steady_clock::duration d)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

bool flag(const Json& answer, const char* key)
{
    auto it = answer.find(key);
    return it != answer.end() && it->is_boolean() && it->get<bool>();
}

// Up to six probes, 800 ms apart, until the page shows a login form or
// content; the last answer, or null when the last probe failed.
asio::awaitable<Json> settled_signals(std::shared_ptr<CdpBackend> browser)
{
    Json signals = nullptr;
    for (int i = 0; i < kProbes; ++i) {
        auto answer = co_await home_check_json(browser);
        signals = answer && answer->is_object() ? *answer : Json(nullptr);
        if (flag(signals, "loginForm") || flag(signals, "contentish"))
            break;
        co_await pause(kProbePause);
    }
    co_return signals;
}

}  // namespace

std::vector<std::string> own_origins(const SecretaryHandle& state, const WebApp& app)
{
    std::vector<std::string> out{app.url};
    if (auto skill = adapter::find_adapter_skill(state, app); skill && skill->adapter)
        for (auto& origin : skill->adapter->allowed_origins())
            out.push_back(std::move(origin));
    return out;
}

std::string stored_password(const SecretaryHandle& state, const WebApp& app)
{
    constexpr std::string_view kRef = "secret:";
    if (!app.password_ref.starts_with(kRef))
        return {};
    return state.secrets().lock()->get(std::string_view(app.password_ref).substr(kRef.size())).value_or("");
}

asio::awaitable<Result<std::string>> prepare_login_page(SecretaryHandle state, std::shared_ptr<CdpBackend> browser,
                                                        WebApp app, login::LoginMsg msg)
{
    const bool otp = app.login_mode == "otp";
    const bool credentials = app.login_mode == "credentials";
    std::string mobile;
    if (otp) {
        mobile = secretary::manager_of(state)->load_for(app.company_id).secretary_mobile;
        if (mobile.empty())
            co_return fail(fmt::format("{} uses OTP login, but the Secretary mobile number is not set — save it in "
                                       "Settings → Secretary first",
                                       app.title));
    }
    if (credentials && app.username.empty())
        co_return fail(fmt::format("{} uses username/password login, but no username is saved for it — edit the app "
                                   "and add one",
                                   app.title));

    const Json signals = co_await settled_signals(browser);
    std::vector<std::string> notes;
    if (signals.is_object() && !flag(signals, "loginForm") && flag(signals, "contentish"))
        notes.push_back(msg.page_maybe_signed_in());
    if (flag(signals, "qrish")) {
        notes.push_back(msg.page_qr_first());
        const std::string word = credentials ? "password" : "phone";
        auto clicked = co_await browser->eval_raw(call_js(scripts::kLoginSwitch, word));
        if (clicked && clicked->is_string()) {
            notes.push_back(msg.page_switched_clicked(word, clicked->get<std::string>()));
            co_await pause(kSwitchPause);
        } else {
            notes.push_back(msg.page_no_switch(word));
        }
    }
    if (credentials) {
        const std::string report = co_await login_fill_credentials(browser, app.username,
                                                                   stored_password(state, app),
                                                                   own_origins(state, app));
        notes.push_back(flag(parse_fill_report(report), "user") ? msg.page_credentials_filled()
                                                                : msg.page_no_credentials());
    } else if (otp) {
        const std::string report = co_await login_fill_phone(browser, mobile, own_origins(state, app));
        notes.push_back(flag(parse_fill_report(report), "phone") ? msg.page_phone_filled() : msg.page_no_phone());
    }
    if (notes.empty())
        co_return msg.page_opened();
    co_return fmt::format("{}", fmt::join(notes, "; "));
}

}  // namespace pelunox::secretary::cdp_login
