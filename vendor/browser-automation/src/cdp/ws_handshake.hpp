#pragma once
// The client's side of the WebSocket opening handshake: the upgrade request
// (no Origin, no User-Agent) and the check of the server's answer.

#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include "browser-automation/src/cdp/ws_url.hpp"

namespace pelunox::browser_automation::cdp {

// A fresh Sec-WebSocket-Key: 16 random bytes in Base64.
std::string new_handshake_key();

// The request's exact text.
std::string handshake_request(const WsUrl& url, std::string_view key);

// The Sec-WebSocket-Accept a server must answer to the key.
std::string expected_accept(std::string_view key);

// Nothing when the response takes up the upgrade; else the error's detail
// ("HTTP error: 404 Not Found", "WebSocket protocol error: ...").
std::optional<std::string> check_handshake_response(
    const boost::beast::http::response<boost::beast::http::empty_body>& response, std::string_view key);

}  // namespace pelunox::browser_automation::cdp
