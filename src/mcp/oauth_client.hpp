#pragma once
// Who the system is at an MCP server's authorization server, and how it
// proves it at the token endpoint: a client registered by hand (the
// server's [oauth] table), else a published client metadata document used
// as the client id where the server accepts one, else a client registered
// on the spot (dynamic registration), else the fixed public client
// "pelunox". The token endpoint's client authentication follows what the
// registration said or the server lists (client_secret_basic,
// client_secret_post, none), one method per request. What a sign-in found
// is kept beside the token (readable by the user only) so that refreshing
// goes to the same endpoint as the same client for the same resource.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "mcp/oauth_discovery.hpp"
#include "mcp/oauth_tokens.hpp"
#include "mcp/types.hpp"

namespace pelunox::mcp::oauth {

inline constexpr std::string_view kFixedClientId = "pelunox";

struct ClientIdentity {
    std::string client_id;
    std::optional<std::string> client_secret;
    std::string auth_method;  // client_secret_basic, client_secret_post or none
    // "pre-registered", "metadata document", "registered" or "fixed".
    std::string source;
};

// The method to use: the one the registration named, else none without a
// secret, else client_secret_basic or client_secret_post as the server
// lists them (no list: client_secret_basic).
Result<std::string> choose_auth_method(const ServerMetadata& server, const std::optional<std::string>& secret,
                                       const std::optional<std::string>& named);

// Form fields and headers of one token request, authenticated as the client.
struct TokenRequest {
    std::vector<std::pair<std::string, std::string>> fields;
    std::optional<std::string> basic;  // the Authorization header value
    std::string body() const;
};
TokenRequest authenticated(std::vector<std::pair<std::string, std::string>> fields, const ClientIdentity& client);

// The client identity for this sign-in; registers when it has to.
Awaitable<Result<ClientIdentity>> obtain_client(const Discovery& discovery, const McpOAuthSettings& settings,
                                                std::string redirect_uri);

// POSTs the request to the token endpoint; `what` prefixes the errors.
Awaitable<Result<TokenReply>> send_token_request(std::string token_endpoint, TokenRequest request, std::string what);

// What a standard sign-in used, for its refreshes.
struct SignInRecord {
    std::string issuer;
    std::string token_endpoint;
    std::string resource;
    ClientIdentity client;
};
std::optional<SignInRecord> get_sign_in_record(std::string_view server);
Result<void> store_sign_in_record(std::string_view server, const SignInRecord& record);
Result<void> remove_sign_in_record(std::string_view server);

// Refreshes the stored token as the recorded client, with the recorded
// resource; stores and gives the renewed token.
Awaitable<Result<McpToken>> refresh_recorded(std::string server, SignInRecord record);

}  // namespace pelunox::mcp::oauth
