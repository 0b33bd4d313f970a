#include "browser-automation/src/cdp/ws_url.hpp"

#include <algorithm>
#include <cctype>

namespace pelunox::browser_automation::cdp {

std::string WsUrl::host_header() const
{
    return (bracketed ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

tl::expected<WsUrl, std::string> parse_ws_url(std::string_view url)
{
    size_t colon = url.find(':');
    bool scheme_ok = colon != std::string_view::npos && colon > 0 && std::isalpha(uint8_t(url[0])) &&
                     std::all_of(url.begin(), url.begin() + colon, [](char c) {
                         return std::isalnum(uint8_t(c)) || c == '+' || c == '-' || c == '.';
                     });
    if (!scheme_ok)
        return tl::unexpected(std::string("invalid ws url: relative URL without a base"));
    std::string scheme(url.substr(0, colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string_view rest = url.substr(colon + 1);
    if (scheme != "ws" && scheme != "wss")
        return tl::unexpected(std::string("URL error: URL scheme not supported"));
    if (!rest.starts_with("//"))
        return tl::unexpected(std::string("URL error: No host name in the URL"));
    rest.remove_prefix(2);
    size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view path = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (auto hash = path.find('#'); hash != std::string_view::npos)
        path = path.substr(0, hash);
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);

    WsUrl out;
    out.tls = scheme == "wss";
    out.port = out.tls ? 443 : 80;
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return tl::unexpected(std::string("invalid ws url: invalid IPv6 address"));
        host = authority.substr(1, close - 1);
        out.bracketed = true;
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':')
                return tl::unexpected(std::string("invalid ws url: invalid port number"));
            port = after.substr(1);
        }
    } else if (size_t c = authority.rfind(':'); c != std::string_view::npos) {
        host = authority.substr(0, c);
        port = authority.substr(c + 1);
    }
    if (host.empty())
        return tl::unexpected(std::string("invalid ws url: empty host"));
    if (!port.empty()) {
        uint32_t value = 0;
        for (char ch : port) {
            if (ch < '0' || ch > '9' || (value = value * 10 + uint32_t(ch - '0')) > 65535)
                return tl::unexpected(std::string("invalid ws url: invalid port number"));
        }
        out.port = uint16_t(value);
    }
    out.host = std::string(host);
    out.target = path.empty() || path[0] == '?' ? "/" + std::string(path) : std::string(path);
    return out;
}

}  // namespace pelunox::browser_automation::cdp
