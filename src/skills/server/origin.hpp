#pragma once
// Origins of the URLs that endpoint scripts reach: the WHATWG URL Standard's
// parsing of the authority of the four schemes they may use (http, https, ws,
// wss) and the ASCII serialisation of the origin: lower-case scheme, the
// host as the standard's host parser gives it (IDNA ASCII form, IPv4 dotted,
// IPv6 in brackets), ":" and the port only when it is not the scheme's
// default.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelunox::skills::server {

struct UrlOrigin {
    std::string scheme;  // lower case
    std::string host;    // serialised
    std::optional<std::uint16_t> port;  // absent for the scheme's default
    std::string target = "/";           // path and query, fragment dropped

    // scheme "://" host [":" port]
    std::string serialize() const;
    // The port to connect to: the given one or the scheme's default.
    std::uint16_t effective_port() const;
};

enum class UrlKind {
    Invalid,  // not an absolute URL
    Opaque,   // a URL of another scheme: its origin serialises as "null"
    Tuple,    // http, https, ws or wss with a host
};

struct ParsedUrl {
    UrlKind kind = UrlKind::Invalid;
    UrlOrigin origin;  // for Tuple only
    std::string error;  // for Invalid: the parser's reason
};

ParsedUrl parse_url(std::string_view text);

// The serialised origin of a URL: "null" for an opaque one, nothing for a
// text that is no URL.
std::optional<std::string> serialize_origin(std::string_view url);

// An allowed-origin entry in the form `serialize_origin` gives, so that
// "HTTPS://Example.COM:443" and "https://example.com" match alike; an entry
// that does not parse stays as written (and matches nothing real).
std::string normalize_origin(std::string_view entry);

}  // namespace pelunox::skills::server
