#include "mcp/endpoint_url.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "url/url.hpp"

namespace pelunox::mcp {

namespace {

bool printable_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// Only plain http and https URLs with a host and no user information are
// endpoints a client can POST to.
Result<std::string> checked_endpoint(std::string_view shown, const url::Url& u)
{
    if ((u.scheme != "http" && u.scheme != "https") || u.host.empty() || !u.user.empty() || !u.password.empty())
        return fail(fmt::format("failed to resolve legacy SSE endpoint '{}': not an http or https URL", shown));
    return u.href();
}

}  // namespace

bool http_url_text(std::string_view text)
{
    std::string head = ascii_lower(text.substr(0, 8));
    return printable_ascii(text) && (head.starts_with("http://") || head.starts_with("https://"));
}

Result<std::string> resolve_legacy_endpoint(std::string_view base_url, std::string_view data)
{
    std::string_view trimmed = unicode_trim(data);
    if (trimmed.empty())
        return fail("legacy SSE endpoint event did not include a POST endpoint");
    if (!printable_ascii(trimmed))
        return fail(fmt::format("failed to resolve legacy SSE endpoint '{}': not an http or https URL", trimmed));
    if (!http_url_text(base_url))
        return fail(fmt::format("invalid legacy SSE base URL '{}': not an http or https URL", base_url));
    auto base = url::parse(base_url);
    if (!base)
        return fail(fmt::format("invalid legacy SSE base URL '{}': {}", base_url, base.error().message()));
    // Read by the same reader as every other URL of the manager, so that the
    // origin judged below is the one the POST goes to.
    auto resolved = url::parse(trimmed, *base);
    if (!resolved)
        return fail(fmt::format("failed to resolve legacy SSE endpoint '{}': {}", trimmed, resolved.error().message()));
    return checked_endpoint(trimmed, *resolved);
}

bool same_origin(std::string_view a, std::string_view b)
{
    if (!http_url_text(a) || !http_url_text(b))
        return false;
    auto ua = url::parse(a);
    auto ub = url::parse(b);
    return ua && ub && ua->scheme == ub->scheme && ua->host == ub->host && ua->effective_port() == ub->effective_port();
}

}  // namespace pelunox::mcp
