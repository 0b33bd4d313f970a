#pragma once
// The interactive OAuth sign-in of an MCP server as a whole: discovery, a
// loopback listener bound from the moment its port is chosen, the browser
// opened on the authorization URL, the one callback request read (with a
// limit on waiting, on reading and on the length of a line), the code
// exchanged for a token and the token stored.
//
//   auto result = co_await oauth::run_mcp_auth_flow("docs", "https://docs.example/mcp");

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "mcp/oauth_client.hpp"

namespace pelunox::mcp::oauth {

// Opens the authorization URL in the user's web browser; an error when the
// browser cannot be started. Tests put in one that follows the redirect.
using BrowserOpener = std::function<Result<void>(const std::string& url)>;
// xdg-open with the URL as its one argument, not waited for.
Result<void> open_in_browser(const std::string& url);

// Whether a browser can be opened on this machine (a graphical session).
bool can_open_browser();

// The listening socket of a sign-in's redirect (oauth_flow.cpp).
struct CallbackSocket;

// The bound loopback listener of one sign-in.
struct CallbackListener {
    std::shared_ptr<CallbackSocket> acceptor;
    std::string host;
    std::string expected_path;

    // The port it is bound to.
    std::uint16_t port() const;
};

// What a sign-in by the MCP authorization standard adds to the session.
struct StandardSignIn {
    std::string state;
    std::string resource;
    std::string issuer;
    ClientIdentity client;
    std::vector<std::string> scopes;
};

struct McpAuthSession {
    std::string server_name;
    std::string auth_url;
    std::string redirect_uri;  // http://127.0.0.1:<port>/callback
    std::string code_verifier;
    std::string authorization_endpoint;
    std::string token_endpoint;
    // Bound when the port was chosen and kept until the wait ends; a
    // session without one binds the redirect URI's port when it runs.
    std::shared_ptr<CallbackListener> listener;
    // Set for the standard sign-in; the fixed client's flow leaves it out.
    std::optional<StandardSignIn> standard;
};

struct McpAuthResult {
    std::string server_name;
    std::string auth_url;
    std::string redirect_uri;
    std::filesystem::path token_path;
};

struct CallbackLimits {
    std::chrono::milliseconds accept{std::chrono::seconds(180)};
    // Reading the request line and the headers, in all.
    std::chrono::milliseconds read{std::chrono::seconds(10)};
    // The request line and the headers, in all.
    size_t max_head = 8192;
};

// The answer the browser gets, whatever the request held.
inline constexpr std::string_view kCallbackAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
    "MCP OAuth authentication finished. You can close this tab.\r\n";

// Binds the host and port of the redirect URI (each address of the host in
// turn); the expected path is the URI's path, "/callback" when empty.
Result<CallbackListener> bind_callback_listener(const Executor& executor, std::string_view redirect_uri);

// wait_for_callback_target, then the code of the target.
Awaitable<Result<std::string>> wait_for_authorization_code(CallbackListener listener, CallbackLimits limits = {});

// Serves the listener's connections, each on its own, until one asks for
// the expected path (with `state` as its state parameter, when given): that
// one is answered kCallbackAnswer and its request target given. Any other
// request (a browser's /favicon.ico, another sign-in's callback) is answered
// 404, and a connection that sends no request within `limits.read`, or one
// that cannot be read, is dropped; neither ends the wait, which fails only
// when `limits.accept` passes. Closes the listener.
Awaitable<Result<std::string>> wait_for_callback_target(CallbackListener listener, CallbackLimits limits = {},
                                                        std::optional<std::string> state = {});

// The sign-in of one configured server: the name checked before anything is
// sent, then the standard discovery, registration and authorization URL
// (with state, resource and scopes; `scopes` overrides the discovered ones,
// as a step-up does), or the fixed client's flow for a server that offers
// none of the standard's documents.
Awaitable<Result<McpAuthSession>> begin_sign_in(McpServerConfig config, std::vector<std::string> scopes = {});

// Discovery, the listener on a port of 127.0.0.1 that the system chooses,
// the verifier and the authorization URL.
Awaitable<Result<McpAuthSession>> begin_mcp_auth(std::string server, std::string server_url);
// Opens the browser, waits for the code, exchanges and stores the token.
Awaitable<Result<McpAuthResult>> run_mcp_auth_session(McpAuthSession session, BrowserOpener opener = open_in_browser,
                                                      CallbackLimits limits = {});
// begin_mcp_auth, then run_mcp_auth_session.
Awaitable<Result<McpAuthResult>> run_mcp_auth_flow(std::string server, std::string server_url,
                                                   BrowserOpener opener = open_in_browser, CallbackLimits limits = {});

}  // namespace pelunox::mcp::oauth
