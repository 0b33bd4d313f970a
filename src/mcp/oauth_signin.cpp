#include "mcp/oauth_signin.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "core/text/ascii.hpp"
#include "core/text/base64.hpp"
#include "core/text/percent.hpp"
#include "http/client.hpp"
#include "http/transport_error.hpp"

namespace pelunox::mcp::oauth {

namespace asio = boost::asio;

namespace {}  // namespace

std::string form_decoded(std::string_view text) { return pelunox::form_decode(text); }

std::string pkce_verifier()
{
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("the system's random source failed");
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string pkce_challenge(std::string_view verifier)
{
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string build_mcp_auth_url(std::string_view authorization_endpoint, std::string_view redirect_uri,
                               std::string_view verifier)
{
    return fmt::format("{}?client_id=pelunox&redirect_uri={}&response_type=code&code_challenge={}"
                       "&code_challenge_method=S256",
                       authorization_endpoint, percent_encode(redirect_uri), pkce_challenge(verifier));
}

Result<std::string> callback_code(std::string_view target, std::string_view expected_path)
{
    size_t query_at = target.find('?');
    std::string_view path = target.substr(0, query_at);
    size_t fragment = path.find('#');
    path = path.substr(0, fragment);
    if (path != expected_path)
        return fail(fmt::format("OAuth callback path mismatch: expected '{}', got '{}'", expected_path, path));
    if (auto code = form_value(query_of(target), "code"))
        return std::move(*code);
    return fail("OAuth callback did not contain an authorization code");
}

asio::awaitable<Result<McpToken>> exchange_code(std::string token_endpoint, std::string code, std::string verifier,
                                                std::string redirect_uri)
{
    if (!may_carry_credentials(token_endpoint))
        co_return fail(
            fmt::format("exchange_code: the token endpoint {} is neither https nor on this machine", token_endpoint));
    auto client_executor = co_await asio::this_coro::executor;
    http::Client client(client_executor, {.timeout = std::chrono::seconds(30)});
    http::Request request{.method = "POST", .url = token_endpoint};
    request.headers.add("Content-Type", "application/x-www-form-urlencoded");
    request.body = "grant_type=authorization_code&code=" + percent_encode(code) +
                   "&code_verifier=" + percent_encode(verifier) + "&redirect_uri=" + percent_encode(redirect_uri) +
                   "&client_id=pelunox";
    auto reply = co_await client.fetch(std::move(request));
    if (!reply)
        co_return fail("exchange_code: request failed: " + http::describe(reply.error()));
    if (reply->status < 200 || reply->status > 299)
        co_return fail(fmt::format("exchange_code: HTTP {} {} \xE2\x80\x94 {}", reply->status,
                                   reason_phrase(reply->status), reply->body));
    auto parsed = parse_token_reply(reply->body);
    if (!parsed)
        co_return fail("exchange_code: bad JSON: " + parsed.error().message());
    co_return McpToken{parsed->access_token, parsed->refresh_token,
                       parsed->expires_in ? std::optional<uint64_t>(now_seconds() + *parsed->expires_in) : std::nullopt,
                       parsed->scope, ""};
}

}  // namespace pelunox::mcp::oauth
