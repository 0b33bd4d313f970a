#include "browser-automation/src/cdp/ws_url.hpp"

#include "url/url.hpp"

namespace pelunox::browser_automation::cdp {

std::string WsUrl::host_header() const
{
    return (bracketed ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

tl::expected<WsUrl, std::string> parse_ws_url(std::string_view text)
{
    // Read as every other URL of the system is read, so the host connected
    // to is the one any check before saw.
    auto scheme = url::scheme_of(text);
    if (!scheme)
        return tl::unexpected(std::string("invalid ws url: relative URL without a base"));
    if (*scheme != "ws" && *scheme != "wss")
        return tl::unexpected(std::string("URL error: URL scheme not supported"));
    auto u = url::parse(text);
    if (!u)
        return tl::unexpected("invalid ws url: " + u.error().message());
    if (u->host.empty())
        return tl::unexpected(std::string("URL error: No host name in the URL"));
    WsUrl out;
    out.tls = u->scheme == "wss";
    out.host = u->host_name();
    out.bracketed = u->host_kind == url::HostKind::ipv6;
    out.port = u->effective_port();
    out.target = (u->path.empty() ? "/" : u->path) + (u->query ? "?" + *u->query : "");
    return out;
}

}  // namespace pelunox::browser_automation::cdp
