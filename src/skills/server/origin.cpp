#include "skills/server/origin.hpp"

#include <fmt/format.h>
#include "url/url.hpp"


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
    auto u = url::parse(raw);
    if (!u)
        return invalid(u.error().message());
    if (!default_port_of(u->scheme)) {
        ParsedUrl p;
        p.kind = UrlKind::Opaque;
        return p;
    }
    ParsedUrl p;
    p.kind = UrlKind::Tuple;
    p.origin.scheme = u->scheme;
    p.origin.host = u->host;
    p.origin.port = u->port;
    p.origin.target = u->path.empty() ? "/" : u->path;
    if (u->query)
        p.origin.target += "?" + *u->query;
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
