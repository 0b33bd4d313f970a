#include "mcp/endpoint_url.hpp"

#include <algorithm>
#include <vector>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"

namespace pelunox::mcp {

namespace urls = boost::urls;

namespace {

std::string_view default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return "80";
    if (scheme == "https" || scheme == "wss")
        return "443";
    return {};
}

bool printable_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

std::string serialise(const urls::url_view& u)
{
    std::string scheme = ascii_lower(std::string_view(u.scheme()));
    if (!u.has_authority())
        return scheme + ":" + std::string(u.encoded_path()) +
               (u.has_query() ? "?" + std::string(u.encoded_query()) : "") +
               (u.has_fragment() ? "#" + std::string(u.encoded_fragment()) : "");
    std::string out = scheme + "://";
    if (u.has_userinfo())
        out += std::string(u.encoded_userinfo()) + "@";
    out += ascii_lower(std::string_view(u.encoded_host()));
    if (u.has_port() && !u.port().empty() && u.port() != default_port(scheme))
        out += ":" + std::string(u.port());
    out += u.encoded_path().empty() ? std::string("/") : std::string(u.encoded_path());
    if (u.has_query())
        out += "?" + std::string(u.encoded_query());
    if (u.has_fragment())
        out += "#" + std::string(u.encoded_fragment());
    return out;
}

// Only plain http and https URLs with a host, a numeric port and an
// absolute path are endpoints a client can POST to.
Result<std::string> checked_endpoint(std::string_view shown, const urls::url_view& u)
{
    std::string scheme = ascii_lower(std::string_view(u.scheme()));
    std::string_view port(u.port().data(), u.port().size());
    std::string_view path(u.encoded_path().data(), u.encoded_path().size());
    bool numeric = std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    if ((scheme != "http" && scheme != "https") || !u.has_authority() || u.encoded_host().empty() || !numeric ||
        (!path.empty() && !path.starts_with('/')) || u.has_userinfo())
        return fail(fmt::format("failed to resolve legacy SSE endpoint '{}': not an http or https URL", shown));
    return serialise(u);
}

// RFC 3986 5.2.4: "." and ".." segments of a path taken out.
std::string remove_dot_segments(std::string_view path)
{
    std::vector<std::string_view> out;
    bool absolute = path.starts_with('/');
    bool trailing = false;
    size_t at = absolute ? 1 : 0;
    while (at <= path.size()) {
        size_t end = std::min(path.find('/', at), path.size());
        std::string_view segment = path.substr(at, end - at);
        trailing = segment == "." || segment == "..";
        if (segment == "..") {
            if (!out.empty())
                out.pop_back();
        } else if (segment != ".") {
            out.push_back(segment);
        }
        at = end + 1;
    }
    std::string joined = absolute ? "/" : "";
    for (size_t i = 0; i < out.size(); ++i)
        joined += (i ? "/" : "") + std::string(out[i]);
    if (trailing && !joined.ends_with('/'))
        joined += '/';
    return joined;
}

// RFC 3986 5.2.2 for a reference without a scheme, on the text of the base's
// parts (Boost.URL 1.81's own resolver asserts on degenerate references).
std::string resolve_reference(const urls::url_view& base, std::string_view ref)
{
    std::string fragment;
    if (auto hash = ref.find('#'); hash != std::string_view::npos) {
        fragment = std::string(ref.substr(hash));
        ref = ref.substr(0, hash);
    }
    std::string query;
    if (auto q = ref.find('?'); q != std::string_view::npos) {
        query = std::string(ref.substr(q));
        ref = ref.substr(0, q);
    }
    std::string scheme = std::string(base.scheme()) + ":";
    if (ref.starts_with("//")) {
        size_t slash = std::min(ref.find('/', 2), ref.size());
        return scheme + std::string(ref.substr(0, slash)) + remove_dot_segments(ref.substr(slash)) + query + fragment;
    }
    std::string authority = "//" + std::string(base.encoded_authority());
    std::string base_path(base.encoded_path());
    if (ref.empty())
        return scheme + authority + base_path + (query.empty() && base.has_query() ? "?" + std::string(base.encoded_query()) : query) + fragment;
    std::string merged;
    if (ref.starts_with('/'))
        merged = std::string(ref);
    else if (base_path.empty())
        merged = "/" + std::string(ref);
    else
        merged = base_path.substr(0, base_path.rfind('/') + 1) + std::string(ref);
    return scheme + authority + remove_dot_segments(merged) + query + fragment;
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
    if (http_url_text(trimmed)) {
        auto absolute = urls::parse_uri(trimmed);
        if (!absolute)
            return fail(fmt::format("failed to resolve legacy SSE endpoint '{}': {}", trimmed,
                                    absolute.error().message()));
        return checked_endpoint(trimmed, *absolute);
    }
    if (!http_url_text(base_url))
        return fail(fmt::format("invalid legacy SSE base URL '{}': not an http or https URL", base_url));
    auto base = urls::parse_uri(base_url);
    if (!base)
        return fail(fmt::format("invalid legacy SSE base URL '{}': {}", base_url, base.error().message()));
    if (!urls::parse_relative_ref(trimmed))
        return fail(fmt::format("failed to resolve legacy SSE endpoint '{}': not a URL reference", trimmed));
    std::string target = resolve_reference(*base, trimmed);
    auto resolved = urls::parse_uri(target);
    if (!http_url_text(target) || !resolved)
        return fail(fmt::format("failed to resolve legacy SSE endpoint '{}': not an http or https URL", trimmed));
    return checked_endpoint(trimmed, *resolved);
}

bool same_origin(std::string_view a, std::string_view b)
{
    if (!http_url_text(a) || !http_url_text(b))
        return false;
    auto ua = urls::parse_uri(a);
    auto ub = urls::parse_uri(b);
    if (!ua || !ub || !ua->has_authority() || !ub->has_authority())
        return false;
    auto port = [](const urls::url_view& u) {
        std::string scheme = ascii_lower(std::string_view(u.scheme()));
        return u.has_port() && !u.port().empty() ? std::string(u.port()) : std::string(default_port(scheme));
    };
    return ascii_lower(std::string_view(ua->scheme())) == ascii_lower(std::string_view(ub->scheme())) &&
           ascii_lower(std::string_view(ua->encoded_host())) == ascii_lower(std::string_view(ub->encoded_host())) &&
           port(*ua) == port(*ub);
}

}  // namespace pelunox::mcp
