// `pelunox cli auth`: signs this installation in at the maker's service by
// the device authorization grant (RFC 8628), signs it out and tells who is
// signed in. The sign-in shows a URL and a short code, opens the URL in the
// browser and polls the service until the user has approved it there; the
// account it gives replaces the stored one ("config/auth.json").

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "auth_pelunox/account.hpp"
#include "chat/pelunox_catalogue.hpp"
#include "cli/live/writer.hpp"
#include "cli/runtime.hpp"
#include "cli/style/style.hpp"
#include "cli/subcommands.hpp"
#include "cli/term_text.hpp"
#include "core/json/json.hpp"
#include "http/client.hpp"
#include "llm/errors.hpp"
#include "maker_addresses/addresses.hpp"
#include "platform/launch.hpp"
#include "services/turn_services.hpp"
#include "stores/ids.hpp"

namespace pelunox::cli::cmd {

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The client keeps its own pace: the service's "interval" and "expires_in"
// are not read.
constexpr auto kPollInterval = 5s;

constexpr std::string_view kNotLoggedIn = "Not logged in. Run `pelunox cli auth login`.\n";
constexpr std::string_view kExpired =
    "error: the code expired before you approved it \xE2\x80\x94 run `pelunox cli auth login` again\n";

// Text that may hold what the service or the stored record said: on a
// console its control characters are shown, not obeyed.
void say(std::string_view text) { live::to_stdout(for_terminal(text, style::out_is_tty())); }
void complain(std::string_view text) { live::to_stderr(for_terminal(text, style::err_is_tty())); }

struct SignInOptions {
    std::string base = maker_addresses::service_base();
    bool open_browser = true;
};

// One pass from the left; a flag's value is never itself a flag.
SignInOptions scan_options(const std::vector<std::string>& words, size_t from)
{
    SignInOptions o;
    for (size_t i = from; i < words.size(); ++i) {
        if (words[i] == "--api") {
            if (i + 1 < words.size())
                o.base = words[++i];
        } else if (words[i] == "--no-browser") {
            o.open_browser = false;
        }
    }
    return o;
}

std::string account_name(const auth_pelunox::PelunoxAuth& a)
{
    if (!a.display_name.empty())
        return a.display_name;
    if (!a.email.empty())
        return a.email;
    return a.phone;
}

std::string text_member(const Json& obj, const char* key)
{
    if (!obj.is_object())
        return {};
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::int64_t> id_member(const Json& obj, const char* key)
{
    if (!obj.is_object())
        return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end())
        return std::nullopt;
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(v);
        return std::nullopt;
    }
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    return std::nullopt;
}

std::string status_text(int status)
{
    return fmt::format("{} {}", status, llm::reason_phrase(static_cast<std::uint16_t>(status)));
}

// A reply whose status line arrived; the body is empty when it could not be
// read.
struct Answer {
    int status = 0;
    std::string body;

    bool ok() const { return status >= 200 && status <= 299; }
    // The body as JSON; `otherwise` when it is not JSON.
    Json json(Json otherwise) const
    {
        auto parsed = parse_json(body);
        return parsed ? std::move(*parsed) : std::move(otherwise);
    }
};

asio::awaitable<http::HttpResult<Answer>> post(http::Client& client, http::Request request)
{
    request.method = "POST";
    request.no_default_content_type = true;
    auto response = co_await client.send(std::move(request));
    if (!response)
        co_return tl::unexpected(response.error());
    Answer answer{response->status(), {}};
    if (auto body = co_await response->read_all())
        answer.body = std::move(*body);
    co_return answer;
}

asio::awaitable<void> pause(std::chrono::steady_clock::duration d)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

auth_pelunox::PelunoxAuth record_from(const Json& token)
{
    const Json user = token.is_object() && token.contains("user") ? token.at("user") : Json();
    auth_pelunox::PelunoxAuth a;
    // The gateway this account's token is for, whichever service signed in.
    a.base_url = auth_pelunox::gateway_base();
    a.api_token = text_member(token, "api_token");
    a.refresh_token = text_member(token, "refresh_token");
    a.phone = text_member(user, "phone");
    a.user_id = id_member(user, "id");
    a.logged_in_at = stores::now_iso();
    a.language = text_member(user, "language");
    a.display_name = text_member(user, "display_name");
    a.email = text_member(user, "email");
    return a;
}

// The refresh of the gateway's model catalogue runs detached, with its own
// copy of the state; nobody waits for it or hears of its result, and a
// runtime made for the command drops it when the command ends.
void start_catalogue_refresh(chat::ChatRuntime state)
{
    auto ex = state.runs->executor();
    asio::co_spawn(ex, auth_pelunox::sync_pelunox_models(std::move(state)), asio::detached);
}

asio::awaitable<int> sign_in(chat::ChatRuntime state, SignInOptions o)
{
    // One client for every request of the sign-in, without limits of its own.
    auto ex = co_await asio::this_coro::executor;
    http::Client client(ex);

    http::Request authorize;
    authorize.url = o.base + "/api/auth/device/authorize";
    auto device = co_await post(client, std::move(authorize));
    if (!device) {
        complain("error: could not reach " + o.base + ": " + http::describe(device.error()) + "\n");
        co_return 1;
    }
    if (!device->ok()) {
        complain("error: device authorize failed (HTTP " + status_text(device->status) + "): " + device->body + "\n");
        co_return 1;
    }
    const Json code = device->json(Json::object());
    const std::string device_code = text_member(code, "device_code");
    const std::string user_code = text_member(code, "user_code");
    const std::string verification_uri = text_member(code, "verification_uri");
    if (device_code.empty() || user_code.empty()) {
        complain("error: server did not return a device code\n");
        co_return 1;
    }

    say("To authenticate, open the following URL in your browser:\n\n    " + verification_uri +
        "\n\nAnd enter the code: " + user_code + "\n\n");
    live::to_stderr("Waiting for authorization...\n");
    // Only http and https addresses are opened, by argument list; whatever
    // stops the browser, the code on the screen still works.
    if (o.open_browser)
        (void)platform::open_external(verification_uri + "?user_code=" + user_code);

    Json body = Json::object();
    body["grant_type"] = "urn:ietf:params:oauth:grant-type:device_code";
    body["device_code"] = device_code;
    const std::string poll_body = to_compact_json(body);
    Json token;
    while (true) {
        co_await pause(kPollInterval);
        http::Request poll;
        poll.url = o.base + "/api/auth/device/token";
        poll.body = poll_body;
        poll.headers.add("Content-Type", "application/json");
        auto answer = co_await post(client, std::move(poll));
        if (!answer) {
            complain("error: poll failed: " + http::describe(answer.error()) + "\n");
            co_return 1;
        }
        token = answer->json(Json());
        if (answer->ok())
            break;
        const std::string error = text_member(token, "error");
        if (error == "authorization_pending")
            continue;
        if (error == "slow_down") {
            co_await pause(kPollInterval);
            continue;
        }
        if (error == "access_denied")
            complain("error: authorization denied in the browser\n");
        else if (error == "expired_token")
            complain(kExpired);
        else
            complain("error: unexpected response (HTTP " + status_text(answer->status) +
                     "): " + to_compact_json(token) + "\n");
        co_return 1;
    }

    auth_pelunox::PelunoxAuth record = record_from(token);
    if (!record.signed_in()) {
        complain("error: login succeeded but no token returned\n");
        co_return 1;
    }
    const auto& data_dir = state.services->data_dir;
    if (auto saved = auth_pelunox::save_auth(data_dir, record); !saved) {
        // Announcing a sign-in that the next command would not find helps
        // nobody: the failure is the result.
        complain("error: could not store the sign-in in " + auth_pelunox::auth_path(data_dir).string() + ": " +
                 saved.error().message() + "\n");
        co_return 1;
    }
    say("Login successful.\nLogged in as: " + account_name(record) + "\n");
    start_catalogue_refresh(std::move(state));
    co_return 0;
}

int sign_out()
{
    chat::ChatRuntime state = api_state();
    std::error_code ignored;
    std::filesystem::remove(auth_pelunox::auth_path(state.services->data_dir), ignored);
    live::to_stdout("Logged out.\n");
    return 0;
}

int show_status()
{
    chat::ChatRuntime state = api_state();
    auth_pelunox::PelunoxAuth a = auth_pelunox::load_auth(state.services->data_dir);
    if (!a.signed_in()) {
        live::to_stdout(kNotLoggedIn);
        return 1;
    }
    std::string out = "Logged in as: " + account_name(a) + "\n";
    if (a.user_id)
        out += "user_id: " + std::to_string(*a.user_id) + "\n";
    say(out);
    return 0;
}

}  // namespace

int cmd_auth(const std::vector<std::string>& words)
{
    const std::string first = words.empty() ? std::string() : words[0];
    if (first == "logout")
        return sign_out();
    if (first == "status" || first == "whoami")
        return show_status();
    SignInOptions options = scan_options(words, first == "login" ? 1 : 0);
    CommandRuntime runtime;
    chat::ChatRuntime state = api_state();
    return block_on(sign_in(std::move(state), std::move(options)));
}

}  // namespace pelunox::cli::cmd
