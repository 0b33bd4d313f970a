#pragma once
// The pieces of the interactive OAuth sign-in of an MCP server: the PKCE
// verifier and its S256 challenge, the authorization URL for the public
// client "pelunox" with a loopback redirect, reading the authorization code
// from the browser's callback request, and exchanging the code for a token.

#include <string>
#include <string_view>

#include "core/awaitable.hpp"
#include "mcp/oauth_tokens.hpp"

namespace pelunox::mcp::oauth {

// 32 random bytes in unpadded base64url (43 characters).
std::string pkce_verifier();
// The unpadded base64url SHA-256 of the verifier.
std::string pkce_challenge(std::string_view verifier);

std::string build_mcp_auth_url(std::string_view authorization_endpoint, std::string_view redirect_uri,
                               std::string_view verifier);

// Form decoding: "%xx" escapes and "+" for a space.
std::string form_decoded(std::string_view text);

// The code of the callback's request target ("/callback?code=..."), form
// decoded; fails when the path is not `expected_path` or there is no code.
Result<std::string> callback_code(std::string_view target, std::string_view expected_path);

// Trades the code at the token endpoint (https, or http on this machine).
Awaitable<Result<McpToken>> exchange_code(std::string token_endpoint, std::string code, std::string verifier,
                                          std::string redirect_uri);

}  // namespace pelunox::mcp::oauth
