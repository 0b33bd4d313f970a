#include "browser-automation/src/cdp/ws_handshake.hpp"

#include <array>
#include <random>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace pelunox::browser_automation::cdp {

namespace http = boost::beast::http;

namespace {

std::string to_base64(const unsigned char* bytes, size_t n)
{
    std::string out(4 * ((n + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, int(n));
    return out;
}

bool same_letters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// A comma-separated header (Connection) names the token.
bool lists_token(std::string_view value, std::string_view token)
{
    for (auto item : http::token_list(value))
        if (same_letters(item, token))
            return true;
    return false;
}

}  // namespace

std::string new_handshake_key()
{
    std::array<unsigned char, 16> raw{};
    if (RAND_bytes(raw.data(), int(raw.size())) != 1) {
        std::random_device device;
        for (auto& b : raw)
            b = static_cast<unsigned char>(device());
    }
    return to_base64(raw.data(), raw.size());
}

std::string handshake_request(const WsUrl& url, std::string_view key)
{
    std::string out = "GET ";
    out.append(url.target).append(" HTTP/1.1\r\nHost: ").append(url.host_header());
    out.append("\r\nUpgrade: websocket\r\nConnection: upgrade\r\nSec-WebSocket-Key: ").append(key);
    out.append("\r\nSec-WebSocket-Version: 13\r\n\r\n");
    return out;
}

std::string expected_accept(std::string_view key)
{
    std::string text(key);
    text.append("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr);
    return to_base64(digest, size);
}

std::optional<std::string> check_handshake_response(const http::response<http::empty_body>& response,
                                                    std::string_view key)
{
    if (response.result_int() != 101)
        return "HTTP error: " + std::to_string(response.result_int()) + " " + std::string(response.reason());
    if (response.version() != 11)
        return "WebSocket protocol error: bad HTTP version";
    if (!same_letters(response[http::field::upgrade], "websocket"))
        return "WebSocket protocol error: no Upgrade: websocket";
    if (!lists_token(response[http::field::connection], "upgrade"))
        return "WebSocket protocol error: no Connection: upgrade";
    if (response[http::field::sec_websocket_accept] != expected_accept(key))
        return "WebSocket protocol error: wrong Sec-WebSocket-Accept";
    return std::nullopt;
}

}  // namespace pelunox::browser_automation::cdp
