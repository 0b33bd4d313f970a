#include "secretary/pipeline/verify.hpp"

#include <array>
#include <chrono>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "connectors/manager.hpp"
#include "core/text/ascii.hpp"
#include "core/json/json_member.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "models/mobile_number.hpp"
#include "secretary/adapters/lookup.hpp"
#include "secretary/adapters/runner.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/network_skill/network_skill.hpp"
#include "secretary/onboarding/pairing.hpp"
#include "secretary/pipeline/app_facts.hpp"
#include "secretary/pipeline/session/messages.hpp"
#include "secretary/pipeline/session/session.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "secretary/send/guards.hpp"
#include "stores/ids.hpp"

namespace pelunox::secretary::pipeline {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kNeedleChars = 24;
constexpr int kCaptureAttempts = 6;
constexpr std::chrono::milliseconds kCapturePause{900};

// The fields in which the app names the account a chat is with.
constexpr std::array<std::string_view, 5> kRowIdentityKeys{"rid", "uid", "id", "username", "phone"};

// Every run of white space one blank, none at either end.
std::string collapse_space(std::string_view text)
{
    std::string out;
    bool gap = false;
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char c = utf8_decode(text, at);
        const std::string_view bytes = text.substr(at, c.size);
        at += c.size;
        if (c.valid && is_unicode_space(c.code)) {
            gap = !out.empty();
            continue;
        }
        if (gap)
            out.push_back(' ');
        gap = false;
        out.append(bytes);
    }
    return out;
}

asio::awaitable<std::shared_ptr<pool::CdpBackend>> capture_browser(SecretaryHandle state, const std::string& company,
                                                                   const std::string& app_id)
{
    if (auto browser = co_await pool::daemon_browser(state, company, app_id))
        co_return *browser;
    if (auto browser = co_await pool::manager_browser(state, company, app_id))
        co_return *browser;
    co_return nullptr;
}

// The chat list as the skill's inbox adapter reads it; empty on any failure.
asio::awaitable<Json> inbox_rows(std::shared_ptr<pool::CdpBackend> browser, const std::optional<skills::Skill>& skill)
{
    if (!skill)
        co_return Json::array();
    auto script = adapter::inbox_adapter_rel(*skill);
    if (!script)
        co_return Json::array();
    skills::Skill copy = *skill;
    std::string path = *script;
    auto result = co_await adapter::run_extract(std::move(browser), std::move(copy), std::move(path));
    if (!result || !result->is_object())
        co_return Json::array();
    auto rows = result->find("rows");
    co_return rows != result->end() && rows->is_array() ? *rows : Json::array();
}

// After a successful send: the row of the chat the message went to gives
// the app's row id for the manager. A chat that only shows the same text
// (a forward, an earlier test sent elsewhere) is passed over.
asio::awaitable<void> capture_manager_peer(SecretaryHandle state, const WebApp& app, const std::string& company,
                                           const std::string& recipient, const std::string& message)
{
    const std::string needle = selfcheck_needle(message);
    if (needle.empty())
        co_return;
    auto browser = co_await capture_browser(state, company, app.id);
    if (!browser)
        co_return;
    const auto skill = adapter::find_adapter_skill(state, app);
    const std::string_view known = unicode_trim(app.manager_peer);
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (int attempt = 0; attempt < kCaptureAttempts; ++attempt) {
        pause.expires_after(kCapturePause);
        co_await pause.async_wait(asio::use_awaitable);
        const Json rows = co_await inbox_rows(browser, skill);
        for (const auto& row : rows) {
            if (collapse_space(string_member_or_empty(row, "last")).find(needle) == std::string::npos ||
                !row_is_recipient(row, recipient))
                continue;
            const std::string rid(unicode_trim(string_member_or_empty(row, "rid")));
            if (!rid.empty() && rid != known) {
                auto saved = secretary::manager_of(state)->update_webapp(company, app.id, [&](WebApp& stored) {
                    stored.manager_peer = rid;
                    stored.updated_at = stores::now_iso();
                });
                (void)saved;  // an app removed meanwhile has nobody to bind
            }
            co_return;
        }
    }
}

}  // namespace

std::string selfcheck_text(const WebApp& app, std::string_view lang)
{
    if (lang == "fa")
        return "سلام — این پیام از سوی منشی شماست. تازه کار با «" + app.title +
               "» را یاد گرفتم؛ اگر این پیام را می\u200cخوانید، یعنی ارسال پیام درست کار می\u200cکند. اگر مشکلی "
               "دارد، در پلونکس همین جلسهٔ آموزش پاسخ دهید.";
    if (lang == "zh")
        return "您好 —— 这条消息来自您的秘书。我刚学会了使用「" + app.title +
               "」；如果您能看到这条消息，说明发送功能正常。如有问题，请在 PeluNox 的训练会话中回复。";
    return "Hello — this is your Secretary. I just learned to use " + app.title +
           "; if you can read this, sending works correctly. If anything is wrong, reply in PeluNox in this training "
           "session.";
}

std::string selfcheck_needle(std::string_view message)
{
    return utf8_first_chars(collapse_space(message), kNeedleChars);
}

bool row_is_recipient(const Json& row, std::string_view recipient)
{
    const std::string_view want = unicode_trim(recipient);
    if (want.empty())
        return false;
    for (auto key : kRowIdentityKeys) {
        const std::string value = string_member_or_empty(row, key);
        const std::string_view have = unicode_trim(value);
        if (have.empty())
            continue;
        if (looks_like_phone(have) && looks_like_phone(want)) {
            if (models::normalize_mobile(have) == models::normalize_mobile(want))
                return true;
        } else if (ascii_lower(have) == ascii_lower(want)) {
            return true;
        }
    }
    return false;
}

asio::awaitable<std::optional<std::string>> verify_with_manager(SecretaryRuntime rt, WebApp app, std::string lang,
                                                                std::optional<std::string> session_id)
{
    if (!session_id)
        co_return std::nullopt;
    auto state = rt.secretary;
    const Msg msg(lang);
    const std::string company = secretary::manager_of(*state)->company_of(app);
    const std::string mobile = secretary::manager_of(*state)->load_for(company).user_mobile;
    const bool eligible = send::analyzed_action(app, "send_message") && !app.channel_id.empty() && is_social(app) &&
                          !mobile.empty();
    if (!eligible) {
        session::post_message(rt, *session_id, msg.selfcheck_not_social(app.title));
        co_return std::nullopt;
    }
    const std::string_view peer = unicode_trim(app.manager_peer);
    const std::string recipient = peer.empty() ? mobile : std::string(peer);
    session::post_message(rt, *session_id, msg.selfcheck_sending(app.title));
    const std::string message = selfcheck_text(app, lang);

    Result<std::string> outcome = fail("no channel manager is running");
    if (network_skill::network_skill_for(*state, company, app.id)) {
        auto answer = co_await network_skill::call_app_endpoint(state, company, app.id, "message_manager",
                                                                Json{{"text", message}});
        if (answer) {
            auto result = answer->is_object() ? answer->find("result") : answer->end();
            outcome = result != answer->end() && result->is_string() ? result->get<std::string>()
                                                                      : std::string("sent");
        } else {
            outcome = fail(answer.error().to_string());
        }
    } else if (state->connectors) {
        std::string channel = app.channel_id;
        std::string to = recipient;
        std::string text = message;
        outcome = co_await state->connectors->send(std::move(channel), std::move(to), std::move(text));
    }

    if (!outcome) {
        const std::string error = outcome.error().to_string();
        auto stored = secretary::manager_of(*state)->webapp_for(company, app.id);
        if (stored && !stored->pairing_code.empty() && stored->pairing_expires > pairing::unix_now() &&
            error.find("manager uid") != std::string::npos) {
            session::post_message(rt, *session_id, msg.selfcheck_pending_pairing(app.title, error));
            co_return std::nullopt;
        }
        session::post_message(rt, *session_id, msg.selfcheck_failed(app.title, error));
        co_return error;
    }

    co_await capture_manager_peer(*state, app, company, recipient, message);
    session::post_message(rt, *session_id, msg.selfcheck_ok(app.title));
    co_return std::nullopt;
}

}  // namespace pelunox::secretary::pipeline
