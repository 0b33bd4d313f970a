#pragma once
// The stored OAuth tokens of MCP servers: one "<server>.json" file per
// server in the token folder (PELUNOX_MCP_TOKENS_DIR, else <data>/mcp-tokens),
// readable by the user only and written atomically; the discovery of a
// server's authorization endpoints; the refresh of an expiring token (one at
// a time per server, so a refresh token is never spent twice); and the valid
// token to present when connecting.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::mcp::oauth {

struct McpToken {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<uint64_t> expires_at;  // seconds since 1970
    std::optional<std::string> scope;
    std::string server_name;

    // True when it expires within `margin` seconds from now.
    bool is_expired(uint64_t margin) const;
    bool is_expired_at(uint64_t now, uint64_t margin) const;
};

// The members in field order, absent values as null.
Json to_json(const McpToken& token);
// Needs "access_token" and "server_name"; other keys are ignored.
Result<McpToken> token_from_json(const Json& value);

// The token endpoint's answer.
struct TokenReply {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<uint64_t> expires_in;
    std::optional<std::string> scope;
};
Result<TokenReply> parse_token_reply(std::string_view body);

// "Bad Request" for 400 (empty for a status without a known phrase).
const char* reason_phrase(int status);

struct OAuthEndpoints {
    std::string authorization_endpoint;
    std::string token_endpoint;
};

// Seconds since 1970 (0 for a clock before it).
uint64_t now_seconds();

// The token folder; creates nothing.
std::filesystem::path tokens_dir();
// "<folder>/<server>.json", or an error for a name that is not a plain file
// name (empty, ".", "..", a separator or NUL).
Result<std::filesystem::path> token_path(std::string_view server);

// Writes the file readable by the user only (its folder too, when created
// here), through a temporary file renamed over it.
Result<void> write_private_file(const std::filesystem::path& target, const std::string& text);

// The secret members of the files in the token folder (tokens, a client's
// secret) are stored protected, as provider keys are. `open_at_rest` gives
// the value of a stored text (a plain one from an older file as it is), or
// nothing when it is protected with a key this user does not have.
Result<std::string> seal_at_rest(const std::string& value);
std::optional<std::string> open_at_rest(const std::string& stored, std::string_view what);

std::optional<McpToken> get_mcp_token(std::string_view server);
Result<void> store_mcp_token(const McpToken& token);
Result<void> remove_mcp_token(std::string_view server);

// Credentials go only to https, or to http on this machine.
bool may_carry_credentials(std::string_view url);

std::string normalized_server_url(std::string_view url);
OAuthEndpoints fallback_oauth_metadata(std::string_view server_url);
// <server URL>/.well-known/oauth-authorization-server; an unreachable or
// refusing server gives the defaults.
Awaitable<Result<OAuthEndpoints>> fetch_oauth_metadata(std::string server_url);
// Renews the stored token at the token endpoint and stores the result.
Awaitable<Result<McpToken>> refresh_mcp_token(std::string server, OAuthEndpoints endpoints);
// The stored token, refreshed when it expires within 60 s; none when there
// is none, or an expired one cannot be refreshed for lack of a refresh token.
Awaitable<Result<std::optional<McpToken>>> get_valid_mcp_token(std::string server, std::string server_url);
// After the server refused the access token `rejected` during a session:
// the stored token renewed once (as the client that signed in, for the same
// resource), or the stored one when another request renewed it meanwhile.
// Fails when there is no stored token, it has no refresh token, or the
// refresh is refused.
Awaitable<Result<McpToken>> renew_rejected_token(std::string server, std::string server_url, std::string rejected);

}  // namespace pelunox::mcp::oauth
