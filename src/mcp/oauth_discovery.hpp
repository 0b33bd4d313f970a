#pragma once
// Finding out how to sign in to an MCP server over HTTP: the Bearer
// challenge of its 401 or 403 answer (WWW-Authenticate), its protected
// resource metadata (the URL the challenge names, else the well-known URL
// with the endpoint's path inserted, else the one at the root), the metadata
// of the authorization server it names (the OAuth and OpenID well-known
// documents in their fixed order, the issuer checked), and for a server that
// publishes no resource metadata the older discovery at its origin with the
// default /authorize, /token and /register endpoints. A server with none of
// these is left to the fixed client "pelunox" and the well-known document
// under its own URL.
//
//   auto found = co_await oauth::discover_authorization("https://docs.example/mcp");
//   if (found && found->mode == oauth::DiscoveryMode::Standard) ... found->server.token_endpoint ...

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::http {
class Headers;
}

namespace pelunox::mcp::oauth {

// One challenge of a WWW-Authenticate header; parameter names lower-cased.
struct AuthChallenge {
    std::string scheme;  // as written
    std::vector<std::pair<std::string, std::string>> params;
    std::optional<std::string> token68;

    std::optional<std::string> param(std::string_view name) const;
};

// Every challenge of the header values, in order; a challenge that repeats
// a parameter is left out, as is anything after a syntax error.
std::vector<AuthChallenge> parse_www_authenticate(const std::vector<std::string>& values);

struct BearerChallenge {
    std::optional<std::string> resource_metadata;
    std::vector<std::string> scopes;  // the "scope" parameter, split, no repeats
    std::optional<std::string> error;
    std::optional<std::string> error_description;
};
// The first Bearer challenge of an answer's headers.
std::optional<BearerChallenge> bearer_challenge(const http::Headers& headers);

// The text of a request refused for want of scopes (403 insufficient_scope),
// and the scopes read back from it (none when the text is not one).
std::string insufficient_scope_text(const std::vector<std::string>& scopes);
std::optional<std::vector<std::string>> insufficient_scopes_in(std::string_view text);

// Splits on spaces, drops empty words and repeats.
std::vector<std::string> split_scopes(std::string_view text);

// The canonical resource identifier of an endpoint: scheme and host in
// lower case, no fragment or query, no default port, no trailing "/".
Result<std::string> canonical_resource(std::string_view url);

// Where the protected resource metadata may be, in the order to ask.
std::vector<std::string> resource_metadata_urls(std::string_view endpoint);
// Where the metadata of an authorization server may be, in the order to ask.
std::vector<std::string> authorization_metadata_urls(std::string_view issuer);

struct ResourceMetadata {
    std::string resource;
    std::vector<std::string> authorization_servers;
    std::vector<std::string> scopes_supported;
};
// Checks the document against the endpoint: same origin, and its resource
// path a whole-segment prefix of the endpoint's.
Result<ResourceMetadata> parse_resource_metadata(const Json& document, std::string_view endpoint);

struct ServerMetadata {
    std::string issuer;
    std::string authorization_endpoint;
    std::string token_endpoint;
    std::optional<std::string> registration_endpoint;
    std::vector<std::string> code_challenge_methods;
    std::vector<std::string> token_endpoint_auth_methods;  // empty: client_secret_basic only
    std::vector<std::string> scopes_supported;
    bool client_id_metadata_document_supported = false;
};
// `expected_issuer` empty: not checked (the older discovery).
Result<ServerMetadata> parse_server_metadata(const Json& document, std::string_view expected_issuer);

enum class DiscoveryMode {
    Standard,  // resource metadata, then the authorization server's
    Legacy,    // no resource metadata: the server's origin is its own authorization server
    Fixed,     // neither: the fixed public client and the document under the server's URL
};

struct Discovery {
    DiscoveryMode mode = DiscoveryMode::Standard;
    std::string resource;  // sent as "resource"
    ServerMetadata server;
    bool defaults = false;  // Legacy without a document: the default endpoints
    // The scopes to ask for: the challenge's, else the resource's.
    std::vector<std::string> scopes;
    std::optional<std::string> resource_metadata_url;
};

// The whole discovery for the endpoint, starting from the challenge of an
// unauthenticated request when `challenge` is none (it is sent here).
Awaitable<Result<Discovery>> discover_authorization(std::string endpoint,
                                                    std::optional<BearerChallenge> challenge = {});

}  // namespace pelunox::mcp::oauth
