#include "skills/server/origin.hpp"

#include <fmt/format.h>

#include "stores/provider_host.hpp"

namespace pelunox::skills::server {

namespace {

std::optional<std::uint16_t> default_port_of(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    return std::nullopt;
}

bool scheme_char(char c, bool first)
{
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return first ? alpha : alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The input as the standard's parser sees it: C0 controls and spaces trimmed
// at both ends, every tab and line break removed.
std::string clean_input(std::string_view text)
{
    auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && c0_or_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && c0_or_space(text.back()))
        text.remove_suffix(1);
    std::string out;
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r')
            out += c;
    return out;
}

ParsedUrl invalid(std::string reason)
{
    ParsedUrl p;
    p.error = std::move(reason);
    return p;
}

}  // namespace

std::string UrlOrigin::serialize() const
{
    return port ? fmt::format("{}://{}:{}", scheme, host, *port) : fmt::format("{}://{}", scheme, host);
}

std::uint16_t UrlOrigin::effective_port() const { return port ? *port : default_port_of(scheme).value_or(0); }

ParsedUrl parse_url(std::string_view raw)
{
    std::string text = clean_input(raw);
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0)
        return invalid("relative URL without a base");
    for (size_t i = 0; i < colon; ++i)
        if (!scheme_char(text[i], i == 0))
            return invalid("relative URL without a base");
    std::string scheme = text.substr(0, colon);
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto default_port = default_port_of(scheme);
    if (!default_port) {
        ParsedUrl p;
        p.kind = UrlKind::Opaque;
        return p;
    }
    // Special schemes take any run of slashes and backslashes before the
    // authority, which ends at the first of "/", "\", "?" and "#".
    size_t start = colon + 1;
    while (start < text.size() && (text[start] == '/' || text[start] == '\\'))
        ++start;
    size_t end = text.find_first_of("/\\?#", start);
    std::string_view authority = std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host_part = authority;
    std::string_view port_part;
    bool has_port = false;
    size_t port_colon = std::string_view::npos;
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return invalid("invalid IPv6 address");
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':')
                return invalid("invalid port");
            port_colon = close + 1;
        }
    } else {
        port_colon = authority.find(':');
    }
    if (port_colon != std::string_view::npos) {
        host_part = authority.substr(0, port_colon);
        port_part = authority.substr(port_colon + 1);
        has_port = true;
    }
    if (host_part.empty())
        return invalid("empty host");
    auto host = stores::providers::url_host(fmt::format("{}://{}/", scheme, host_part));
    if (!host || host->empty())
        return invalid("invalid host");
    ParsedUrl p;
    p.kind = UrlKind::Tuple;
    p.origin.scheme = scheme;
    p.origin.host = *host;
    if (has_port && !port_part.empty()) {
        unsigned long value = 0;
        for (char c : port_part) {
            if (c < '0' || c > '9')
                return invalid("invalid port number");
            value = value * 10 + static_cast<unsigned long>(c - '0');
            if (value > 65535)
                return invalid("invalid port number");
        }
        if (value != *default_port)
            p.origin.port = static_cast<std::uint16_t>(value);
    }
    if (end != std::string::npos) {
        std::string tail = text.substr(end);
        tail = tail.substr(0, tail.find('#'));
        for (char& c : tail)
            if (c == '\\')
                c = '/';
        if (!tail.empty())
            p.origin.target = tail.front() == '?' ? "/" + tail : tail;
    }
    return p;
}

std::optional<std::string> serialize_origin(std::string_view url)
{
    ParsedUrl p = parse_url(url);
    switch (p.kind) {
    case UrlKind::Invalid:
        return std::nullopt;
    case UrlKind::Opaque:
        return "null";
    case UrlKind::Tuple:
        break;
    }
    return p.origin.serialize();
}

std::string normalize_origin(std::string_view entry)
{
    ParsedUrl p = parse_url(entry);
    return p.kind == UrlKind::Tuple ? p.origin.serialize() : std::string(entry);
}

}  // namespace pelunox::skills::server
