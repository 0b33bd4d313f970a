// The URL Standard's parser, as far as the comparison of tab addresses needs
// it: scheme, authority (user information dropped), host, port and path with
// dot segments resolved and the path's percent-encoding applied. Hosts are
// lower-cased as ASCII; internationalised names are compared as written.

#include "tools/tab_url.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/text/unicode.hpp"

namespace pelunox::tools {

namespace {

struct Parsed {
    std::string scheme;
    std::string host;
    std::optional<uint32_t> port;
    std::string path;
};

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<uint32_t> default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

bool is_special(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The path percent-encode set, or the C0 control set for opaque paths.
std::string percent_encode(std::string_view s, bool path_set)
{
    std::string out;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        bool encode = c < 0x20 || c > 0x7E;
        if (path_set && !encode)
            encode = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
                     c == '}';
        if (encode)
            out += fmt::format("%{:02X}", c);
        else
            out += ch;
    }
    return out;
}

int hex_value(char c)
{
    if (is_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

bool is_single_dot(std::string_view seg) { return seg == "." || lower(seg) == "%2e"; }

bool is_double_dot(std::string_view seg)
{
    std::string l = lower(seg);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// A hierarchical path: segments split at "/" (and "\" for special schemes),
// "." dropped, ".." removing its predecessor, each segment percent-encoded.
std::string resolve_path(std::string_view raw, bool special)
{
    std::vector<std::string> out;
    std::string_view rest = raw;
    if (!rest.empty() && (rest.front() == '/' || (special && rest.front() == '\\')))
        rest.remove_prefix(1);
    else if (rest.empty() && !special)
        return std::string();
    for (;;) {
        size_t cut = special ? rest.find_first_of("/\\") : rest.find('/');
        std::string_view seg = rest.substr(0, cut);
        bool last = cut == std::string_view::npos;
        if (is_double_dot(seg)) {
            if (!out.empty())
                out.pop_back();
            if (last)
                out.emplace_back();
        } else if (is_single_dot(seg)) {
            if (last)
                out.emplace_back();
        } else {
            out.push_back(percent_encode(seg, true));
        }
        if (last)
            break;
        rest.remove_prefix(cut + 1);
    }
    std::string path;
    for (const auto& seg : out)
        path += "/" + seg;
    return path;
}

bool forbidden_host_char(char c)
{
    switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|': case '%':
        return true;
    default: return false;
    }
}

// The host of a special scheme: percent-decoded, ASCII lower-cased; an IPv6
// address in brackets is kept as written (lower-cased).
std::optional<std::string> parse_host(std::string_view raw)
{
    if (raw.starts_with('[')) {
        if (!raw.ends_with(']'))
            return std::nullopt;
        return lower(raw);
    }
    std::string host = lower(percent_decode(raw));
    for (char c : host)
        if (forbidden_host_char(c) || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return std::nullopt;
    return host;
}

// "host[:port]" of an authority without its user information. False when
// the port is not a number up to 65535.
bool split_host_port(std::string_view hostport, std::string_view& host, std::optional<uint32_t>& port)
{
    size_t colon = std::string_view::npos;
    bool bracket = false;
    for (size_t i = 0; i < hostport.size(); ++i) {
        if (hostport[i] == '[')
            bracket = true;
        else if (hostport[i] == ']')
            bracket = false;
        else if (hostport[i] == ':' && !bracket) {
            colon = i;
            break;
        }
    }
    host = hostport.substr(0, colon);
    port.reset();
    if (colon == std::string_view::npos)
        return true;
    std::string_view digits = hostport.substr(colon + 1);
    if (digits.empty())
        return true;
    uint64_t value = 0;
    for (char c : digits) {
        if (!is_digit(c))
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > 65535)
            return false;
    }
    port = static_cast<uint32_t>(value);
    return true;
}

std::optional<Parsed> parse_url(std::string_view input)
{
    // The scheme: a letter, then letters, digits, "+", "-" and ".", then ":".
    if (input.empty() || !is_alpha(input.front()))
        return std::nullopt;
    size_t colon = 0;
    while (colon < input.size() && input[colon] != ':') {
        char c = input[colon];
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
        ++colon;
    }
    if (colon == input.size())
        return std::nullopt;
    Parsed out;
    out.scheme = lower(input.substr(0, colon));
    std::string_view rest = input.substr(colon + 1);
    // The query and the fragment do not take part.
    if (size_t end = rest.find_first_of("?#"); end != std::string_view::npos)
        rest = rest.substr(0, end);
    const bool special = is_special(out.scheme);
    auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

    if (out.scheme == "file") {
        if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
            rest.remove_prefix(2);
            size_t end = 0;
            while (end < rest.size() && !is_slash(rest[end]))
                ++end;
            std::string_view host = rest.substr(0, end);
            bool drive = host.size() == 2 && is_alpha(host[0]) && (host[1] == ':' || host[1] == '|');
            if (!drive) {
                auto parsed = parse_host(host);
                if (!parsed)
                    return std::nullopt;
                out.host = *parsed == "localhost" ? std::string() : *parsed;
                rest.remove_prefix(end);
            }
        }
        out.path = resolve_path(rest, true);
        return out;
    }

    if (special || rest.starts_with("//")) {
        // Special schemes skip any run of slashes before the authority.
        if (special)
            while (!rest.empty() && is_slash(rest.front()))
                rest.remove_prefix(1);
        else
            rest.remove_prefix(2);
        size_t end = 0;
        while (end < rest.size() && !is_slash(rest[end]))
            ++end;
        std::string_view authority = rest.substr(0, end);
        rest.remove_prefix(end);
        if (size_t at = authority.rfind('@'); at != std::string_view::npos)
            authority.remove_prefix(at + 1);
        std::string_view host;
        if (!split_host_port(authority, host, out.port))
            return std::nullopt;
        if (special) {
            auto parsed = parse_host(host);
            if (!parsed || parsed->empty())
                return std::nullopt;
            out.host = *parsed;
        } else {
            out.host = percent_encode(host, false);
        }
        if (out.port && out.port == default_port(out.scheme))
            out.port.reset();
        out.path = resolve_path(rest, special);
        return out;
    }

    // No authority: a path of segments, or an opaque path ("about:blank").
    if (rest.starts_with('/'))
        out.path = resolve_path(rest, false);
    else
        out.path = percent_encode(rest, false);
    return out;
}

std::string without_trailing_slashes(std::string s)
{
    while (!s.empty() && s.back() == '/')
        s.pop_back();
    return s;
}

}  // namespace

std::string normalize_tab_url(std::string_view url)
{
    std::string trimmed(unicode_trim(url));
    // The parser drops ASCII tabs and line breaks anywhere in the input.
    std::string input;
    for (char c : trimmed)
        if (c != '\t' && c != '\n' && c != '\r')
            input += c;
    if (auto parsed = parse_url(input)) {
        std::string port = parsed->port ? ":" + std::to_string(*parsed->port) : std::string();
        return parsed->scheme + "://" + parsed->host + port + without_trailing_slashes(parsed->path);
    }
    return without_trailing_slashes(trimmed.substr(0, trimmed.find('#')));
}

std::string engine_tab_id(std::string_view id)
{
    while (id.starts_with("web-"))
        id.remove_prefix(4);
    return std::string(id);
}

}  // namespace pelunox::tools
