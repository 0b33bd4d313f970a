#include "mcp/oauth_tokens.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "core/async.hpp"
#include "core/log.hpp"
#include "core/text/ascii.hpp"
#include "core/text/percent.hpp"
#include "http/client.hpp"
#include "http/transport_error.hpp"
#include "mcp/oauth_client.hpp"
#include "models/data_dir.hpp"
#include "platform/netif.hpp"
#include "protect/protect.hpp"
#include "url/url.hpp"

namespace pelunox::mcp::oauth {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

std::optional<uint64_t> json_u64(const Json& value)
{
    if (value.is_number_unsigned())
        return value.get<uint64_t>();
    if (value.is_number_integer() && value.get<int64_t>() >= 0)
        return static_cast<uint64_t>(value.get<int64_t>());
    return std::nullopt;
}

}  // namespace

const char* reason_phrase(int status)
{
    static const std::map<int, const char*> phrases{
        {400, "Bad Request"},       {401, "Unauthorized"},          {403, "Forbidden"},
        {404, "Not Found"},         {405, "Method Not Allowed"},    {408, "Request Timeout"},
        {409, "Conflict"},          {429, "Too Many Requests"},     {500, "Internal Server Error"},
        {501, "Not Implemented"},   {502, "Bad Gateway"},           {503, "Service Unavailable"},
        {504, "Gateway Timeout"},   {300, "Multiple Choices"},      {301, "Moved Permanently"},
        {302, "Found"},             {303, "See Other"},             {304, "Not Modified"},
        {307, "Temporary Redirect"}, {308, "Permanent Redirect"}};
    auto it = phrases.find(status);
    return it == phrases.end() ? "" : it->second;
}

Result<TokenReply> parse_token_reply(std::string_view body)
{
    auto json = parse_json(body);
    if (!json)
        return fail(json.error().message());
    const Json& v = *json;
    if (!v.is_object() || !v.contains("access_token") || !v["access_token"].is_string())
        return fail("missing field `access_token`");
    TokenReply reply{v["access_token"].get<std::string>(), {}, {}, {}};
    for (const char* key : {"refresh_token", "scope"}) {
        if (!v.contains(key) || v[key].is_null())
            continue;
        if (!v[key].is_string())
            return fail(fmt::format("invalid type for `{}`", key));
        (std::string_view(key) == "scope" ? reply.scope : reply.refresh_token) = v[key].get<std::string>();
    }
    if (v.contains("expires_in") && !v["expires_in"].is_null()) {
        reply.expires_in = json_u64(v["expires_in"]);
        if (!reply.expires_in)
            return fail("invalid type for `expires_in`");
    }
    return reply;
}

namespace {

// Writes the text to a unique temporary file beside the target (mode
// 0600), flushes it and renames it over the target.
Result<void> write_private_temp(const fs::path& target, const std::string& text)
{
    std::string tmpl = (target.parent_path() / ("." + target.filename().native() + ".XXXXXX")).native();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return fail(fmt::format("cannot create a file in {}: {}", target.parent_path().native(), std::strerror(errno)));
    ::fchmod(fd, 0600);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int e = errno;
            ::close(fd);
            ::unlink(tmpl.c_str());
            return fail(fmt::format("cannot write {}: {}", target.native(), std::strerror(e)));
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int e = errno;
        ::unlink(tmpl.c_str());
        return fail(fmt::format("cannot write {}: {}", target.native(), std::strerror(e)));
    }
    if (::rename(tmpl.c_str(), target.c_str()) != 0) {
        int e = errno;
        ::unlink(tmpl.c_str());
        return fail(fmt::format("cannot write {}: {}", target.native(), std::strerror(e)));
    }
    return {};
}

// One asynchronous lock per server name, so that refreshes of one server
// run one after another; the token folder is the process's, so are these.
std::shared_ptr<AsyncMutex> refresh_lock(const std::string& server, const asio::any_io_executor& executor)
{
    static std::mutex mu;
    static std::map<std::string, std::weak_ptr<AsyncMutex>> locks;
    std::lock_guard lock(mu);
    auto& slot = locks[server];
    if (auto existing = slot.lock())
        return existing;
    auto created = std::make_shared<AsyncMutex>(executor);
    slot = created;
    return created;
}

asio::awaitable<Result<McpToken>> refresh_locked(const std::string& server, const OAuthEndpoints& endpoints)
{
    auto stored = get_mcp_token(server);
    if (!stored)
        co_return fail("No stored token for " + server);
    if (!stored->refresh_token)
        co_return fail("Token for " + server + " has no refresh token");
    if (!may_carry_credentials(endpoints.token_endpoint))
        co_return fail(fmt::format("refresh: the token endpoint {} is neither https nor on this machine",
                                   endpoints.token_endpoint));
    auto client_executor = co_await asio::this_coro::executor;
    http::Client client(client_executor, {.timeout = std::chrono::seconds(30)});
    http::Request request{.method = "POST", .url = endpoints.token_endpoint};
    request.headers.add("Content-Type", "application/x-www-form-urlencoded");
    request.body = "grant_type=refresh_token&refresh_token=" + percent_encode(*stored->refresh_token) +
                   "&client_id=pelunox";
    auto reply = co_await client.fetch(std::move(request));
    if (!reply)
        co_return fail("refresh: request failed: " + http::describe(reply.error()));
    if (reply->status < 200 || reply->status > 299)
        co_return fail(fmt::format("refresh: HTTP {} {} \xE2\x80\x94 {}", reply->status, reason_phrase(reply->status),
                                   reply->body));
    auto parsed = parse_token_reply(reply->body);
    if (!parsed)
        co_return fail("error decoding response body: " + parsed.error().message());
    std::optional<uint64_t> expires_in = parsed->expires_in;
    std::optional<std::string> renewed_refresh = parsed->refresh_token ? parsed->refresh_token : stored->refresh_token;
    McpToken renewed{parsed->access_token, renewed_refresh,
                     expires_in ? std::optional<uint64_t>(now_seconds() + *expires_in) : std::nullopt, stored->scope,
                     server};
    if (auto stored_now = store_mcp_token(renewed); !stored_now)
        co_return fail(std::move(stored_now.error()));
    co_return renewed;
}

}  // namespace

uint64_t now_seconds()
{
    auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return s.count() < 0 ? 0 : static_cast<uint64_t>(s.count());
}

bool McpToken::is_expired_at(uint64_t now, uint64_t margin) const
{
    return expires_at && now + margin >= *expires_at;
}

bool McpToken::is_expired(uint64_t margin) const { return is_expired_at(now_seconds(), margin); }

Json to_json(const McpToken& t)
{
    Json out = Json::object();
    out["access_token"] = t.access_token;
    out["refresh_token"] = t.refresh_token ? Json(*t.refresh_token) : Json(nullptr);
    out["expires_at"] = t.expires_at ? Json(*t.expires_at) : Json(nullptr);
    out["scope"] = t.scope ? Json(*t.scope) : Json(nullptr);
    out["server_name"] = t.server_name;
    return out;
}

Result<McpToken> token_from_json(const Json& v)
{
    if (!v.is_object())
        return fail("a token is a JSON object");
    auto text = [&](const char* key) -> Result<std::optional<std::string>> {
        if (!v.contains(key) || v[key].is_null())
            return std::optional<std::string>{};
        if (!v[key].is_string())
            return fail(fmt::format("`{}` is not a string", key));
        return std::optional<std::string>(v[key].get<std::string>());
    };
    McpToken t;
    auto access = TRY(text("access_token"));
    auto server = TRY(text("server_name"));
    if (!access || !server)
        return fail("a token needs access_token and server_name");
    t.access_token = *access;
    t.server_name = *server;
    t.refresh_token = TRY(text("refresh_token"));
    t.scope = TRY(text("scope"));
    if (v.contains("expires_at") && !v["expires_at"].is_null()) {
        t.expires_at = json_u64(v["expires_at"]);
        if (!t.expires_at)
            return fail("`expires_at` is not an unsigned number");
    }
    return t;
}

fs::path tokens_dir()
{
    if (const char* dir = std::getenv("PELUNOX_MCP_TOKENS_DIR"))
        return dir;
    return models::resolve_data_dir() / "mcp-tokens";
}

Result<fs::path> token_path(std::string_view server)
{
    if (server.empty() || server == "." || server == ".." || server.find('/') != std::string_view::npos ||
        server.find('\0') != std::string_view::npos)
        return fail(fmt::format("MCP server name '{}' cannot name a token file", server));
    return tokens_dir() / (std::string(server) + ".json");
}

Result<std::string> seal_at_rest(const std::string& value)
{
    if (value.empty() || protect::is_protected(value))
        return value;
    return protect::protect(value);
}

std::optional<std::string> open_at_rest(const std::string& stored, std::string_view what)
{
    auto opened = protect::unprotect(stored);
    if (opened.kind != protect::Kind::unreadable)
        return std::move(opened.value);
    log::linef_limited("mcp", "{} cannot be unprotected ({}); the server needs signing in again", what, opened.reason);
    return std::nullopt;
}

std::optional<McpToken> get_mcp_token(std::string_view server)
{
    auto path = token_path(server);
    if (!path)
        return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    auto json = parse_json(ss.str());
    if (!json)
        return std::nullopt;
    auto token = token_from_json(*json);
    if (!token)
        return std::nullopt;
    const std::string file = path->filename().string();
    bool plain = !protect::is_protected(token->access_token);
    auto access = open_at_rest(token->access_token, "the access token of " + file);
    if (!access)
        return std::nullopt;
    token->access_token = std::move(*access);
    if (token->refresh_token) {
        plain = plain || !protect::is_protected(*token->refresh_token);
        auto refresh = open_at_rest(*token->refresh_token, "the refresh token of " + file);
        if (!refresh)
            return std::nullopt;
        token->refresh_token = std::move(*refresh);
    }
    // A file written before tokens were protected is protected now.
    if (plain)
        (void)store_mcp_token(*token);
    return *token;
}

Result<void> write_private_file(const fs::path& target, const std::string& text)
{
    const fs::path dir = target.parent_path();
    std::error_code ec;
    if (!fs::exists(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec)
            return fail(fmt::format("cannot create {}: {}", dir.native(), ec.message()));
        ::chmod(dir.c_str(), 0700);
    }
    return write_private_temp(target, text);
}

Result<void> store_mcp_token(const McpToken& token)
{
    auto path = TRY(token_path(token.server_name));
    Json stored = to_json(token);
    stored["access_token"] = TRY(seal_at_rest(token.access_token));
    if (token.refresh_token)
        stored["refresh_token"] = TRY(seal_at_rest(*token.refresh_token));
    return write_private_file(path, to_pretty_json(stored));
}

Result<void> remove_mcp_token(std::string_view server)
{
    auto path = TRY(token_path(server));
    std::error_code ec;
    fs::remove(path, ec);
    if (ec)
        return fail(fmt::format("cannot remove {}: {}", path.native(), ec.message()));
    return {};
}

bool may_carry_credentials(std::string_view address)
{
    auto parsed = url::parse(address);
    if (!parsed)
        return false;
    if (parsed->scheme == "https")
        return true;
    if (parsed->scheme != "http")
        return false;
    return platform::is_loopback(parsed->host_name());
}

std::string normalized_server_url(std::string_view url)
{
    while (url.ends_with('/'))
        url.remove_suffix(1);
    return std::string(url);
}

OAuthEndpoints fallback_oauth_metadata(std::string_view server_url)
{
    std::string base = normalized_server_url(server_url);
    return {base + "/oauth/authorize", base + "/oauth/token"};
}

asio::awaitable<Result<OAuthEndpoints>> fetch_oauth_metadata(std::string server_url)
{
    const std::string base = normalized_server_url(server_url);
    OAuthEndpoints endpoints = fallback_oauth_metadata(base);
    auto client_executor = co_await asio::this_coro::executor;
    http::Client client(client_executor, {.timeout = std::chrono::seconds(10)});
    http::Request request{.url = base + "/.well-known/oauth-authorization-server"};
    auto reply = co_await client.fetch(std::move(request));
    if (!reply || reply->status < 200 || reply->status > 299)
        co_return endpoints;
    auto body = parse_json(reply->body);
    if (!body)
        co_return fail("OAuth metadata parse error: " + body.error().message());
    if (body->is_object()) {
        if (auto it = body->find("authorization_endpoint"); it != body->end() && it->is_string())
            endpoints.authorization_endpoint = it->get<std::string>();
        if (auto it = body->find("token_endpoint"); it != body->end() && it->is_string())
            endpoints.token_endpoint = it->get<std::string>();
    }
    co_return endpoints;
}

asio::awaitable<Result<McpToken>> refresh_mcp_token(std::string server, OAuthEndpoints endpoints)
{
    auto lock = refresh_lock(server, co_await asio::this_coro::executor);
    auto guard = co_await lock->lock();
    co_return co_await refresh_locked(server, endpoints);
}

asio::awaitable<Result<std::optional<McpToken>>> get_valid_mcp_token(std::string server, std::string server_url)
{
    auto stored = get_mcp_token(server);
    if (!stored || !stored->is_expired(60))
        co_return stored;
    if (!stored->refresh_token)
        co_return std::optional<McpToken>{};
    auto lock = refresh_lock(server, co_await asio::this_coro::executor);
    auto guard = co_await lock->lock();
    // Another connection may have refreshed it while this one waited.
    stored = get_mcp_token(server);
    if (!stored || !stored->is_expired(60))
        co_return stored;
    if (!stored->refresh_token)
        co_return std::optional<McpToken>{};
    // A standard sign-in refreshes as the client it signed in as.
    if (auto record = get_sign_in_record(server)) {
        auto renewed = co_await refresh_recorded(server, std::move(*record));
        if (!renewed)
            co_return fail(std::move(renewed.error()));
        co_return std::optional<McpToken>(std::move(*renewed));
    }
    auto endpoints = co_await fetch_oauth_metadata(server_url);
    if (!endpoints)
        co_return fail(std::move(endpoints.error()));
    auto renewed = co_await refresh_locked(server, *endpoints);
    if (!renewed)
        co_return fail(std::move(renewed.error()));
    co_return std::optional<McpToken>(std::move(*renewed));
}

asio::awaitable<Result<McpToken>> renew_rejected_token(std::string server, std::string server_url, std::string rejected)
{
    auto lock = refresh_lock(server, co_await asio::this_coro::executor);
    auto guard = co_await lock->lock();
    auto stored = get_mcp_token(server);
    if (!stored)
        co_return fail("no token is stored for it");
    if (stored->access_token != rejected)
        co_return std::move(*stored);  // renewed by another request while this one waited
    if (!stored->refresh_token)
        co_return fail("its access token was refused and it has no refresh token");
    if (auto record = get_sign_in_record(server)) {
        auto renewed = co_await refresh_recorded(server, std::move(*record));
        if (!renewed)
            co_return fail(std::move(renewed.error()));
        co_return std::move(*renewed);
    }
    auto endpoints = co_await fetch_oauth_metadata(server_url);
    if (!endpoints)
        co_return fail(std::move(endpoints.error()));
    co_return co_await refresh_locked(server, *endpoints);
}

}  // namespace pelunox::mcp::oauth
