#pragma once
// The one URL reader: an absolute URL read as the URL Standard reads it
// (what browsers do) and handed to Boost.URL in the RFC 3986 form every
// other reader (libcurl, a server) takes the same way.
//
// The input is trimmed of C0 controls and spaces, and its tabs and line
// breaks are dropped. Special schemes (http, https, ws, wss, ftp, file) take
// "\" for "/" and any run of slashes before the authority; the user
// information ends at the last "@" of the authority, the port at the first
// ":" outside brackets. Hosts follow the standard's host parser: a special
// scheme's host is percent-decoded, mapped to its ASCII form by UTS #46
// (ICU's IDNA), and read as IPv4 when its last label is a number (decimal,
// octal after "0", hex after "0x"; one to four parts); IPv6 goes in
// brackets; another scheme's host is opaque. Paths lose their "." and ".."
// segments; every component is percent-encoded where RFC 3986 asks for it
// (an escape already there is kept as written).
//
//   auto u = url::parse("HTTP://user@EXAMPLE.com:80/a/../b?q#f");
//   u->host == "example.com", u->port == std::nullopt, u->path == "/b"
//   u->href() == "http://user@example.com/b?q#f"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

#include "core/error.hpp"

namespace pelunox::url {

enum class HostKind {
    none,    // no authority ("mailto:x", "file:///x" has an empty one)
    domain,  // ASCII lower case, international names in their "xn--" form
    ipv4,    // dotted decimal
    ipv6,    // in brackets, as the standard serialises it
    opaque,  // a non-special scheme's host, percent-encoded as written
};

struct Url {
    std::string scheme;    // lower case
    std::string user;      // percent-encoded
    std::string password;  // percent-encoded
    std::string host;      // serialised (see HostKind); empty when there is none
    HostKind host_kind = HostKind::none;
    bool has_authority = false;
    std::optional<std::uint16_t> port;  // given and not the scheme's default
    std::string path;                   // percent-encoded
    std::optional<std::string> query;     // without its "?"
    std::optional<std::string> fragment;  // without its "#"

    bool special() const;
    // The port given, else the scheme's default, else 0.
    std::uint16_t effective_port() const;
    // The host without the brackets of an IPv6 address.
    std::string host_name() const;
    // scheme "://" host [":" port]
    std::string origin() const;
    // The whole URL, serialised.
    std::string href() const;
    // The same as Boost.URL's.
    boost::urls::url rfc() const;
};

// The URL, or why it is none ("relative URL without a base", "invalid
// host", "invalid port", ...).
Result<Url> parse(std::string_view text);

// A reference ("../x", "//host/x", "?q", "#f", "http:x" or a whole URL)
// resolved against `base` as the standard resolves it: what a browser
// follows for a link or a redirect's Location.
Result<Url> parse(std::string_view text, const Url& base);

// A URL, or a bare address without a scheme of its own ("a.b/x",
// "localhost:3000", "[::1]:8/x") read as an http one: what a user writes
// in a field that names a site. Fails when neither gives a host.
Result<Url> parse_address(std::string_view text);

// The authority as written in a text that may be no URL at all: after the
// first "://" (or from the start) up to "/", "?" or "#", after the last
// "@", trimmed of white space. Only for naming a thing by its address;
// where to connect or what to trust is parse()'s host.
std::string loose_authority(std::string_view text);

// The scheme as `parse` reads it, in lower case; nothing when the text
// starts with none.
std::optional<std::string> scheme_of(std::string_view text);

// The standard's host parser on its own: the serialised host, nothing when
// it is not valid. `special` as for the schemes above.
std::optional<std::string> parse_host(std::string_view input, bool special);

// 80, 443, 21 for http/ws, https/wss, ftp; nothing for another scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special(std::string_view scheme);

}  // namespace pelunox::url
