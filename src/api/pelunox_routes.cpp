/*
 * Serves the account endpoints: starting a sign-in, the browser's return from it, status, logout,
 * language and a refresh of the hosted models. Login records a random state in `pelunox_logins`;
 * the callback accepts a state that is found there, trades the code for a token, saves the account
 * and then removes the state. Model sync and the relay grant follow in a detached coroutine, so
 * the browser does not wait for them. Status, logout and language work on the account file under
 * the application's data directory, which is what links them to an earlier sign-in.
 */
#include "api/pelunox_routes.hpp"

#include <chrono>
#include <cstdlib>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>
#include <unicode/unistr.h>

#include "api/bridge_settings.hpp"
#include "api/extract.hpp"
#include "api/requests.hpp"
#include "app/app_state.hpp"
#include "auth_pelunox/account.hpp"
#include "chat/pelunox_catalogue.hpp"
#include "auth_pelunox/login_state.hpp"
#include "bridge_config/config.hpp"
#include "chat/staff_models.hpp"
#include "maker_addresses/maker_call.hpp"
#include "connectors/manager.hpp"
#include "core/text/percent.hpp"
#include "core/text/unicode.hpp"
#include "http/client.hpp"
#include "llm/errors.hpp"
#include "maker_addresses/addresses.hpp"
#include "platform/launch.hpp"
#include "stores/ids.hpp"
#include "stores/provider_store.hpp"

namespace pelunox::auth_pelunox {

namespace {

using api::ApiState;
using api::Request;
using api::Response;

// Login sends the sign-in page one of two return addresses: this one, in the application's own URL
// scheme, or the callback path below joined to the host that the request named.
constexpr std::string_view kDesktopRedirect = "pelunox://callback";
constexpr std::string_view kCallbackPath = "/api/pelunox/callback";
// Where the browser is sent back when the request named no usable host.
constexpr std::string_view kFallbackHost = "127.0.0.1:8090";

// The application's sign-in notifier, else `notify-send`; a failure is not
// reported.
void notify(const app::AppState& app, std::string title, std::string body)
{
    if (SignInNotifier n = app.pelunox_logins.notifier())
        n(std::move(title), std::move(body));
    else
        (void)platform::spawn_detached({"notify-send", std::move(title), std::move(body)});
}

// Visible ASCII and tabs only (an empty value passes).
bool usable_host(std::string_view host)
{
    // A space, DEL and bytes from 0x80 up fail the test, and one such byte is enough to make login
    // use the fallback host.
    return std::all_of(host.begin(), host.end(), [](unsigned char c) { return c == '\t' || (c > 0x20 && c < 0x7f); });
}

// Replaces the characters that have a meaning in HTML text or quoted attributes. Each input
// character is looked at once, so the ampersand of an entity just added is not escaped again:
// "a<b" gives "a&lt;b".
std::string html_escape(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Failures are answered with status 200 too; the outcome shows in the page's text and colour, not
// in the status.
Response page(bool success, std::string_view message)
{
    Response r;
    r.status = 200;
    r.headers.set("Content-Type", "text/html; charset=utf-8");
    r.body = html_page(success, message);
    return r;
}

// A value that is no object, a missing member and a member of another type all read as empty text,
// so the callback can pick fields from a service answer of any shape.
std::string string_member(const Json& obj, const char* key)
{
    if (!obj.is_object())
        return {};
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The id has to be a JSON integer: the text "42" and the number 4.5 both count as no id.
std::optional<std::int64_t> user_id_of(const Json& user)
{
    if (!user.is_object())
        return std::nullopt;
    auto it = user.find("id");
    if (it == user.end() || !it->is_number_integer())
        return std::nullopt;
    if (it->is_number_unsigned()) {
        // An unsigned value above 9223372036854775807 has no int64_t counterpart, so it is treated
        // as absent and not wrapped to a negative id.
        auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    return it->get<std::int64_t>();
}

// ICU works on UTF-16, so the text is converted from UTF-8 and back. Letters beyond ASCII are
// lowered as well, by the rules of ICU's default locale.
std::string lower_text(std::string_view text)
{
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower()
        .toUTF8String(out);
    return out;
}

// After a completed sign-in: the hosted models, the notification, and the
// maker-hosted relay unless it is on already.
asio::awaitable<void> after_sign_in(ApiState state, std::string name, std::string phone)
{
    // The parameters are taken by value because this coroutine runs on after the callback that
    // started it has returned. The callback already put the email in place of a missing display
    // name, so the label falls from name to email to phone.
    const std::string label = name.empty() ? phone : name;
    auto synced = co_await sync_pelunox_models(state);
    if (synced)
        notify(*state.app, "PeluNox", fmt::format("Connected as {}. {} models enabled.", label, *synced));
    else
        notify(*state.app, "PeluNox", "Connected as " + label + ". Model sync failed: " + synced.error().message());
    // Reached whether or not the model sync worked: a failed sync changes the notification and
    // does not hold back the relay. The result of the grant is dropped.
    if (bridge_config::BridgeConfig::load(state.app->data_dir).pelunox.enabled)
        co_return;
    auto connectors = state.app->connectors;
    (void)co_await api::remote::bridge_pelunox_grant(state.app->data_dir, connectors->bridge().kick);
}

// Whether a browser can be shown on this machine: one is named in $BROWSER,
// or there is a graphical session for xdg-open to start one in (a manager
// on a server without a display has neither).
bool can_show_browser()
{
    // A variable that is set but empty counts as not set, and one usable variable is enough.
    for (const char* name : {"BROWSER", "DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* v = std::getenv(name); v && *v)
            return true;
    return false;
}

Response pelunox_login(const ApiState& state, Request& req)
{
    auto query = api::query_record<api::LoginQuery>(req);
    if (!query)
        return std::move(query.error());
    // This value ties the browser's return to this login, since the callback turns away a state
    // that it does not find in `pelunox_logins`.
    std::string st = random_state();
    std::string redirect;
    if (query->desktop_redirect()) {
        redirect = kDesktopRedirect;
    } else {
        const std::string* host = req.headers.find("host");
        redirect = "http://" + std::string(host && usable_host(*host) ? std::string_view(*host) : kFallbackHost) +
                   std::string(kCallbackPath);
    }
    // Recorded before the browser is opened, so that even a very quick return finds its state.
    state.app->pelunox_logins.insert(st, redirect);
    // The redirect is an address inside another address's query, so it is percent-encoded to stay
    // a single value.
    std::string url = maker_addresses::site_url() + "/device/?state=" + st + "&redirect_uri=" + percent_encode(redirect);
    // "browser_opened" says whether a browser was started here; when not,
    // the page offers the address itself.
    const bool opened = can_show_browser() && platform::open_external(url).has_value();
    // "ok" is true even when no browser was started, because the login is pending either way and
    // can be finished by opening "url" by hand.
    Json out = Json::object();
    out["ok"] = true;
    out["state"] = st;
    out["redirect_uri"] = redirect;
    out["url"] = url;
    out["browser_opened"] = opened;
    return api::json_response(200, out);
}

asio::awaitable<Response> pelunox_callback(ApiState state, Request& req)
{
    auto query = api::query_record<api::CallbackQuery>(req);
    if (!query)
        co_return std::move(query.error());
    if (query->code.empty() || query->state.empty())
        co_return page(false, "Missing code or state. Please try logging in again.");
    // Checked before the exchange, so a state that is not pending costs no call to the service.
    if (!state.app->pelunox_logins.contains(query->state))
        co_return page(false, "This login link is invalid or expired. Please try again.");

    auto ex = co_await asio::this_coro::executor;
    http::Client client(ex, maker_addresses::maker_client_options());
    http::Request exchange;
    exchange.method = "POST";
    exchange.url = maker_addresses::service_base() + "/api/auth/device/exchange";
    exchange.headers.add("Content-Type", "application/json");
    Json body = Json::object();
    body["code"] = query->code;
    body["state"] = query->state;
    exchange.body = body.dump();
    auto resp = co_await client.send(std::move(exchange));
    if (!resp)
        co_return page(false, maker_addresses::maker_failure(resp.error()));
    // The body is read before the status is looked at because a refusal shows it as the reason. If
    // the reading fails, the message ends after the status; html_page escapes the text.
    auto text = co_await resp->read_all();
    if (!resp->ok()) {
        const auto status = static_cast<uint16_t>(resp->status());
        co_return page(false, fmt::format("Login failed (HTTP {} {}): {}", status, llm::reason_phrase(status),
                                          text ? *text : std::string()));
    }
    // A body that could not be read or is not JSON leaves the empty object here, and so ends at
    // the missing-token page below.
    Json answer = Json::object();
    if (text)
        if (auto parsed = parse_json(*text))
            answer = std::move(*parsed);
    const std::string token = string_member(answer, "api_token");
    if (token.empty())
        co_return page(false, "Login exchange failed. Please try again.");

    // Without a "user" member this is null, from which string_member gives empty text and
    // user_id_of gives nothing. The token is the one value the sign-in insists on.
    const Json user = answer.is_object() && answer.contains("user") ? answer["user"] : Json(nullptr);
    PelunoxAuth auth;
    auth.base_url = maker_addresses::service_base() + "/v1";
    auth.api_token = token;
    auth.refresh_token = string_member(answer, "refresh");
    auth.phone = string_member(user, "phone");
    auth.language = string_member(user, "language");
    auth.display_name = string_member(user, "display_name");
    auth.email = string_member(user, "email");
    auth.user_id = user_id_of(user);
    auth.logged_in_at = stores::now_iso();
    (void)save_auth(state.app->data_dir, auth);
    // The earlier returns leave the state pending; just a sign-in that got a token uses it up.
    state.app->pelunox_logins.remove(query->state);

    std::string name = auth.display_name.empty() ? auth.email : auth.display_name;
    // Started on the executor of `state.runs` and detached, so the answer goes out at once and the
    // user learns of the sync through the notification alone.
    asio::co_spawn(state.runs->executor(), after_sign_in(state, std::move(name), auth.phone), asio::detached);

    // On the desktop surface the browser is redirected to the application's own scheme, which
    // hands control back to it; elsewhere the tab shows the success page.
    if (state.app->surface.get() == models::Surface::desktop) {
        Response r;
        r.status = 303;
        r.headers.set("Location", "pelunox://callback?logged_in=1");
        co_return r;
    }
    co_return page(true, "Successfully connected! You can close this tab and return to PeluNox Desktop.");
}

Response pelunox_status(const ApiState& state, Request&)
{
    const auto auth = load_auth(state.app->data_dir);
    // The answer below is built from the record loaded before this call, so whatever the backfill
    // adds can show up in a later status at the earliest.
    maybe_backfill_profile(state, auth);
    Json out = Json::object();
    out["logged_in"] = auth.signed_in();
    out["phone"] = auth.phone;
    out["base_url"] = auth.base_url;
    // An unknown id or sign-in time is sent as null and not left out, so the answer has the same
    // keys whether or not someone is signed in.
    out["user_id"] = auth.user_id ? Json(*auth.user_id) : Json(nullptr);
    out["logged_in_at"] = auth.logged_in_at ? Json(*auth.logged_in_at) : Json(nullptr);
    out["language"] = auth.language;
    out["display_name"] = auth.display_name;
    out["email"] = auth.email;
    return api::json_response(200, out);
}

Response pelunox_logout(const ApiState& state, Request&)
{
    auto& app = *state.app;
    std::error_code ec;
    // With the error_code overload a failed removal does not throw, and a file that is not there
    // is no error, so logging out twice gives the same answer.
    std::filesystem::remove(auth_path(app.data_dir), ec);
    app.profile_backfill_attempted.store(false);
    // The hosted provider is the one on the maker's gateway, whatever its
    // name now: a provider of the user's own that happens to be called
    // "Pelunox" stays, and a renamed hosted one does not keep the token.
    std::vector<std::string> hosted;
    // The ids are gathered first and deleted in a second pass, so the list is not changed while it
    // is being walked.
    for (const auto& p : app.providers().lock()->list_providers())
        if (is_pelunox_base(p.base_url))
            hosted.push_back(p.id);
    if (!hosted.empty()) {
        {
            // The inner block gives the provider lock back before repoint_staff_models is called
            // with the whole application, so that call does not run under the lock held here.
            auto store = app.providers().lock();
            for (const auto& id : hosted)
                (void)store->delete_provider(id);
        }
        chat::repoint_staff_models(app);
    }
    Json out = Json::object();
    out["ok"] = true;
    out["logged_in"] = false;
    return api::json_response(200, out);
}

asio::awaitable<Response> pelunox_set_language_within(ApiState state, Request& req, std::chrono::seconds limit)
{
    auto body = api::json_body<api::LanguageUpdate>(req);
    if (!body)
        co_return std::move(body.error());
    // Trimmed and lowered before the comparison, so " EN " is accepted and stored as "en".
    const std::string code = lower_text(unicode_trim(body->language));
    // An unknown language is answered with status 200 and "ok" false, so a client has to read the
    // body to notice the refusal. Nothing has been saved at this point.
    if (code != "fa" && code != "en" && code != "zh") {
        Json out = Json::object();
        out["ok"] = false;
        out["error"] = "invalid_language";
        out["language"] = code;
        co_return api::json_response(200, out);
    }
    // The whole record is loaded, changed in one field and written back, which keeps the token and
    // the profile. This happens without a sign-in too, so the choice is kept for someone who has
    // no account.
    auto auth = load_auth(state.app->data_dir);
    auth.language = code;
    (void)save_auth(state.app->data_dir, auth);

    // Without a token no call is made and "synced" stays false with no "sync_error". A reply that
    // refuses the change gives the same pair, since the error text is set just when the call
    // itself failed.
    bool synced = false;
    std::string sync_error;
    if (!auth.api_token.empty()) {
        auto ex = co_await asio::this_coro::executor;
        http::Client client(ex, maker_addresses::maker_client_options(limit));
        http::Request patch;
        patch.method = "PATCH";
        patch.url = maker_addresses::service_base() + "/api/auth/me";
        patch.headers.add("Authorization", "Bearer " + auth.api_token, /*sensitive=*/true);
        patch.headers.add("Content-Type", "application/json");
        patch.body = Json{{"language", code}}.dump();
        auto resp = co_await client.send(std::move(patch));
        if (resp) {
            (void)co_await resp->read_all();
            synced = resp->ok();
        } else {
            sync_error = maker_addresses::maker_failure(resp.error(), limit);
        }
    }
    Json out = Json::object();
    out["ok"] = true;
    out["language"] = code;
    out["synced"] = synced;
    // Saved here either way; the sentence says that the service did not
    // answer.
    if (!sync_error.empty())
        out["sync_error"] = sync_error;
    co_return api::json_response(200, out);
}

asio::awaitable<Response> pelunox_set_language(ApiState state, Request& req)
{
    // Returns the inner coroutine as it is, without a frame of its own; `req` is passed by
    // reference and has to outlive it.
    return pelunox_set_language_within(std::move(state), req, maker_addresses::kMakerCallLimit);
}

asio::awaitable<Response> pelunox_refresh_models(ApiState state, Request&)
{
    auto added = co_await sync_pelunox_models(state);
    // Whatever made the sync fail, the client gets a 502 with the error's own message.
    if (!added)
        co_return api::error_response(502, added.error().message());
    Json out = Json::object();
    out["ok"] = true;
    out["added"] = *added;
    co_return api::json_response(200, out);
}

template <typename F>
api::Handler with_state(const ApiState& state, F f)
{
    // The handler kind is chosen at compile time from what `f` returns: pelunox_callback gives an
    // awaitable and becomes an AsyncHandler, pelunox_status gives a plain Response and becomes a
    // SyncHandler. The closure holds its own copy of the state, so a route does not depend on the
    // reference passed in here.
    if constexpr (std::is_invocable_r_v<asio::awaitable<Response>, F, ApiState, Request&>)
        return api::AsyncHandler([state, f](Request& req) { return f(state, req); });
    else
        return api::SyncHandler([state, f](Request& req) { return f(state, req); });
}

}  // namespace

asio::awaitable<api::Response> set_language_within(api::ApiState state, api::Request& req, std::chrono::seconds limit)
{
    return pelunox_set_language_within(std::move(state), req, limit);
}

std::string html_page(bool success, std::string_view message)
{
    // Doubled braces are how fmt writes a literal brace, which the CSS needs. The two single pairs
    // take the text colour and the message, in that order. The message is escaped here, so callers
    // pass it raw; escaping it beforehand would show the entities on the page.
    return fmt::format(
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>PeluNox Login</title>\n<style>\n"
        "body{{font-family:system-ui,sans-serif;background:#fafaf9;display:flex;align-items:center;"
        "justify-content:center;min-height:100vh;margin:0}}\n"
        ".card{{background:#fff;border:1px solid #e7e5e4;border-radius:16px;padding:32px;max-width:420px;"
        "text-align:center}}\n"
        "p{{color:{};font-size:15px;line-height:1.6}}\n"
        "</style>\n</head>\n<body>\n<div class=\"card\">\n"
        "<h2>Pelu<span style=\"color:#4f46e5\">Nox</span></h2>\n<p>{}</p>\n</div>\n</body>\n</html>\n",
        success ? "#16a34a" : "#dc2626", html_escape(message));
}

Result<void> routes(api::Router& r, const ApiState& s)
{
    using M = api::RouteMethod;
    TRY(r.add(M::Post, "/api/pelunox/login", with_state(s, pelunox_login)));
    // A GET, unlike login, because the browser arrives here by following a redirect from the
    // sign-in page.
    TRY(r.add(M::Get, "/api/pelunox/callback", with_state(s, pelunox_callback)));
    TRY(r.add(M::Get, "/api/pelunox/status", with_state(s, pelunox_status)));
    TRY(r.add(M::Post, "/api/pelunox/logout", with_state(s, pelunox_logout)));
    TRY(r.add(M::Post, "/api/pelunox/language", with_state(s, pelunox_set_language)));
    TRY(r.add(M::Post, "/api/pelunox/refresh-models", with_state(s, pelunox_refresh_models)));
    return ok();
}

}  // namespace pelunox::auth_pelunox
