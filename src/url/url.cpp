#include "url/url.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <unicode/uidna.h>

#include "core/text/ascii.hpp"
#include "core/text/percent.hpp"
#include "core/text/unicode.hpp"

namespace pelunox::url {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return hex_digit_value(c) >= 0; }
int hex_value(char c) { return hex_digit_value(c); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_forbidden_host(char c)
{
    switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

bool is_forbidden_domain(char c)
{
    auto u = static_cast<unsigned char>(c);
    return is_forbidden_host(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

std::vector<std::string_view> split_dots(std::string_view s)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            return parts;
        start = dot + 1;
    }
}

// One number of an IPv4 address (decimal, 0x hex or 0 octal). Values too
// large for 64 bits saturate: they fail the address anyway.
std::optional<uint64_t> ipv4_number(std::string_view s)
{
    if (s.empty())
        return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    uint64_t v = 0;
    for (char c : s) {
        int d;
        if (radix == 16 && is_hex(c))
            d = hex_value(c);
        else if (radix == 10 && is_digit(c))
            d = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            d = c - '0';
        else
            return std::nullopt;
        v = v > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(radix)
                ? UINT64_MAX
                : v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    }
    return v;
}

bool ends_in_number(std::string_view domain)
{
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty()) {
        bool digits = true;
        for (char c : last)
            digits = digits && is_digit(c);
        if (digits)
            return true;
    }
    return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input)
{
    auto parts = split_dots(input);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return std::nullopt;
    std::vector<uint64_t> numbers;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n)
            return std::nullopt;
        numbers.push_back(*n);
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255)
            return std::nullopt;
    uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit)
        return std::nullopt;
    uint64_t addr = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        addr += numbers[i] << (8 * (3 - i));
    return fmt::format("{}.{}.{}.{}", (addr >> 24) & 255, (addr >> 16) & 255, (addr >> 8) & 255,
                       addr & 255);
}

std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view in)
{
    std::array<uint16_t, 8> a{};
    size_t piece = 0;
    int compress = -1;
    size_t p = 0;
    auto at = [&](size_t i) { return i < in.size() ? in[i] : '\0'; };
    auto eof = [&] { return p >= in.size(); };
    if (at(p) == ':') {
        if (at(p + 1) != ':')
            return std::nullopt;
        p += 2;
        compress = static_cast<int>(++piece);
    }
    while (!eof()) {
        if (piece == 8)
            return std::nullopt;
        if (at(p) == ':') {
            if (compress != -1)
                return std::nullopt;
            ++p;
            compress = static_cast<int>(++piece);
            continue;
        }
        unsigned value = 0;
        size_t length = 0;
        while (length < 4 && !eof() && is_hex(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (!eof() && at(p) == '.') {
            if (length == 0)
                return std::nullopt;
            p -= length;
            if (piece > 6)
                return std::nullopt;
            int seen = 0;
            while (!eof()) {
                int part = -1;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (eof() || !is_digit(at(p)))
                    return std::nullopt;
                while (!eof() && is_digit(at(p))) {
                    int d = at(p) - '0';
                    if (part == -1)
                        part = d;
                    else if (part == 0)
                        return std::nullopt;
                    else
                        part = part * 10 + d;
                    if (part > 255)
                        return std::nullopt;
                    ++p;
                }
                a[piece] = static_cast<uint16_t>(a[piece] * 0x100 + part);
                ++seen;
                if (seen == 2 || seen == 4)
                    ++piece;
            }
            if (seen != 4)
                return std::nullopt;
            break;
        } else if (!eof() && at(p) == ':') {
            ++p;
            if (eof())
                return std::nullopt;
        } else if (!eof()) {
            return std::nullopt;
        }
        a[piece++] = static_cast<uint16_t>(value);
    }
    if (compress != -1) {
        size_t swaps = piece - static_cast<size_t>(compress);
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(a[piece], a[static_cast<size_t>(compress) + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return a;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& a)
{
    // The first longest run of at least two zero pieces is compressed.
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (a[static_cast<size_t>(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && a[static_cast<size_t>(j)] == 0)
            ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && a[static_cast<size_t>(i)] == 0)
            continue;
        ignore0 = false;
        if (best == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        out += fmt::format("{:x}", a[static_cast<size_t>(i)]);
        if (i != 7)
            out += ':';
    }
    return out + "]";
}

// UTS #46 ToASCII as the URL Standard asks for it (not strict): hyphen
// placement and DNS lengths are not checked; Bidi and joiner rules are.
std::optional<std::string> domain_to_ascii(const std::string& domain)
{
    bool ascii = true;
    for (char c : domain)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    bool has_ace = false;
    for (auto label : split_dots(domain))
        has_ace = has_ace || (label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' &&
                              label[2] == '-' && label[3] == '-');
    std::string out;
    if (ascii && !has_ace) {
        out.reserve(domain.size());
        for (char c : domain)
            out += lower(c);
    } else {
        UErrorCode err = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                          UIDNA_NONTRANSITIONAL_TO_ASCII,
                                      &err);
        if (U_FAILURE(err))
            return std::nullopt;
        std::string buf(domain.size() * 4 + 64, '\0');
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                           buf.data(), static_cast<int32_t>(buf.size()), &info, &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            err = U_ZERO_ERROR;
            info = UIDNA_INFO_INITIALIZER;
            buf.assign(static_cast<size_t>(n), '\0');
            n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                       buf.data(), static_cast<int32_t>(buf.size()), &info, &err);
        }
        uidna_close(idna);
        constexpr uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
        if (U_FAILURE(err) || (info.errors & ~ignored) != 0)
            return std::nullopt;
        out.assign(buf.data(), static_cast<size_t>(n));
    }
    if (out.empty())
        return std::nullopt;
    for (char c : out)
        if (is_forbidden_domain(c))
            return std::nullopt;
    return out;
}

std::optional<std::string> host_of(std::string_view input, bool special)
{
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']')
            return std::nullopt;
        auto a = parse_ipv6(input.substr(1, input.size() - 2));
        if (!a)
            return std::nullopt;
        return serialize_ipv6(*a);
    }
    if (!special) {
        std::string out;
        for (char c : input) {
            auto u = static_cast<unsigned char>(c);
            if (is_forbidden_host(c))
                return std::nullopt;
            if (u < 0x20 || u > 0x7E)
                out += fmt::format("%{:02X}", u);
            else
                out += c;
        }
        return out;
    }
    auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii)
        return std::nullopt;
    if (ends_in_number(*ascii))
        return parse_ipv4(*ascii);
    return ascii;
}

// ---- components ----

enum class Part { userinfo, path, query, special_query, fragment, opaque };

// Whether the URL Standard's percent-encode set of the part leaves the byte
// as it is.
bool stays(char c, Part part)
{
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E)
        return false;
    switch (part) {
    case Part::opaque:
        return true;
    case Part::fragment:
        return c != ' ' && c != '"' && c != '<' && c != '>' && c != '`';
    case Part::query:
    case Part::special_query:
        return c != ' ' && c != '"' && c != '#' && c != '<' && c != '>' && (part == Part::query || c != '\'');
    case Part::path:
    case Part::userinfo:
        break;
    }
    switch (c) {
    case ' ': case '"': case '#': case '<': case '>': case '?': case '`': case '{': case '}':
        return false;
    default:
        break;
    }
    if (part == Part::path)
        return true;
    switch (c) {
    case '/': case ':': case ';': case '=': case '@': case '[': case '\\': case ']': case '^': case '|':
        return false;
    default:
        return true;
    }
}

std::string encode_if(std::string_view text, bool (*keep)(std::string_view, size_t, Part), Part part)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (keep(text, i, part)) {
            out += text[i];
            continue;
        }
        auto u = static_cast<unsigned char>(text[i]);
        out += '%';
        out += kHex[u >> 4];
        out += kHex[u & 0xF];
    }
    return out;
}

// The bytes the part's set encodes as "%XX"; a "%" stays as it is.
std::string encode(std::string_view text, Part part)
{
    return encode_if(text, [](std::string_view t, size_t i, Part p) { return stays(t[i], p); }, part);
}

bool sub_delim(char c)
{
    switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
        return true;
    default:
        return false;
    }
}

// Whether RFC 3986 lets the byte of a serialised URL stand as it is: the
// URL's own delimiters, its reserved and unreserved bytes, and a "%" that
// starts an escape.
bool rfc_keeps(std::string_view t, size_t i, Part part)
{
    char c = t[i];
    if (c == '%')
        return i + 2 < t.size() && is_hex(t[i + 1]) && is_hex(t[i + 2]);
    return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~' || sub_delim(c) ||
           c == ':' || c == '@' || c == '/' || (c == '?' && part != Part::path);
}

std::string lower_text(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = lower(c);
    return out;
}

bool is_single_dot(std::string_view seg) { return seg == "." || lower_text(seg) == "%2e"; }

bool is_double_dot(std::string_view seg)
{
    std::string l = lower_text(seg);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// A path of segments: split at "/" (and "\" for special schemes), "."
// dropped, ".." removing its predecessor, each segment encoded.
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
            out.push_back(encode(seg, Part::path));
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

HostKind kind_of(std::string_view host, bool special)
{
    if (host.empty())
        return HostKind::none;
    if (host.front() == '[')
        return HostKind::ipv6;
    if (!special)
        return HostKind::opaque;
    bool dotted = true;
    for (char c : host)
        dotted = dotted && (is_digit(c) || c == '.');
    return dotted && ends_in_number(host) ? HostKind::ipv4 : HostKind::domain;
}

// The authority: user information, host and port. Fails with the reason.
Result<void> read_authority(std::string_view authority, Url& out)
{
    const bool special = out.special();
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view info = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        size_t colon = info.find(':');
        out.user = encode(info.substr(0, colon), Part::userinfo);
        if (colon != std::string_view::npos)
            out.password = encode(info.substr(colon + 1), Part::userinfo);
        if (authority.empty())
            return fail("invalid credentials");
    }
    bool brackets = false;
    size_t colon = std::string_view::npos;
    for (size_t i = 0; i < authority.size(); ++i) {
        char c = authority[i];
        if (c == '[')
            brackets = true;
        else if (c == ']')
            brackets = false;
        else if (c == ':' && !brackets) {
            colon = i;
            break;
        }
    }
    std::string_view host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
        if (host.empty())
            return fail("invalid host");
        std::string_view digits = authority.substr(colon + 1);
        std::uint32_t value = 0;
        for (char c : digits) {
            if (!is_digit(c))
                return fail("invalid port");
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            if (value > 65535)
                return fail("invalid port");
        }
        if (!digits.empty() && value != default_port(out.scheme))
            out.port = static_cast<std::uint16_t>(value);
    }
    if (special && host.empty())
        return fail("empty host");
    auto parsed = host_of(host, special);
    if (!parsed)
        return fail("invalid host");
    out.host = std::move(*parsed);
    out.host_kind = kind_of(out.host, special);
    return ok();
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme)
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

std::optional<std::string> parse_host(std::string_view input, bool special) { return host_of(input, special); }

bool Url::special() const { return is_special(scheme); }

std::uint16_t Url::effective_port() const { return port ? *port : default_port(scheme).value_or(0); }

std::string Url::host_name() const
{
    if (host_kind == HostKind::ipv6 && host.size() >= 2)
        return host.substr(1, host.size() - 2);
    return host;
}

std::string Url::origin() const
{
    return port ? fmt::format("{}://{}:{}", scheme, host, *port) : fmt::format("{}://{}", scheme, host);
}

std::string Url::href() const
{
    std::string out = scheme + ":";
    if (has_authority) {
        out += "//";
        if (!user.empty() || !password.empty()) {
            out += user;
            if (!password.empty())
                out += ":" + password;
            out += "@";
        }
        out += host;
        if (port)
            out += fmt::format(":{}", *port);
    } else if (path.starts_with("//")) {
        // A path that would read as an authority keeps a "/." before it.
        out += "/.";
    }
    out += path;
    if (query)
        out += "?" + *query;
    if (fragment)
        out += "#" + *fragment;
    return out;
}

boost::urls::url Url::rfc() const
{
    // The bytes the URL Standard lets stand but RFC 3986 does not ("|",
    // "^", "{", a "%" without two hex digits, ...) go as escapes.
    std::string tail = encode_if(path, rfc_keeps, Part::path);
    if (query)
        tail += "?" + encode_if(*query, rfc_keeps, Part::query);
    if (fragment)
        tail += "#" + encode_if(*fragment, rfc_keeps, Part::fragment);
    Url copy = *this;
    copy.user = encode_if(user, rfc_keeps, Part::userinfo);
    copy.password = encode_if(password, rfc_keeps, Part::userinfo);
    if (host_kind == HostKind::opaque)
        copy.host = encode_if(host, rfc_keeps, Part::userinfo);
    copy.path.clear();
    copy.query.reset();
    copy.fragment.reset();
    std::string text = copy.href() + (!has_authority && path.starts_with("//") ? "/." : "") + tail;
    auto parsed = boost::urls::parse_uri(text);
    return parsed ? boost::urls::url(*parsed) : boost::urls::url();
}

namespace {

// The input as the standard's parser sees it: C0 controls and spaces
// trimmed at both ends, every tab and line break removed.
std::string cleaned(std::string_view text)
{
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
        text.remove_suffix(1);
    std::string input;
    input.reserve(text.size());
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r')
            input += c;
    return input;
}

// The length of the scheme: a letter, then letters, digits, "+", "-" and
// ".", then ":"; nothing without one.
std::optional<size_t> scheme_length(std::string_view input)
{
    if (input.empty() || !is_alpha(input[0]))
        return std::nullopt;
    size_t colon = 1;
    while (colon < input.size() && (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' ||
                                    input[colon] == '-' || input[colon] == '.'))
        ++colon;
    if (colon >= input.size() || input[colon] != ':')
        return std::nullopt;
    return colon;
}

}  // namespace

std::optional<std::string> scheme_of(std::string_view text)
{
    std::string input = cleaned(text);
    auto length = scheme_length(input);
    if (!length)
        return std::nullopt;
    return lower_text(std::string_view(input).substr(0, *length));
}

Result<Url> parse(std::string_view text)
{
    std::string input = cleaned(text);
    auto length = scheme_length(input);
    if (!length)
        return fail("relative URL without a base");
    size_t colon = *length;
    Url out;
    out.scheme = lower_text(std::string_view(input).substr(0, colon));
    std::string_view rest = std::string_view(input).substr(colon + 1);
    const bool special = out.special();
    auto slash = [&](char c) { return c == '/' || (special && c == '\\'); };

    // The fragment, then the query, come off the end first.
    if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
        out.fragment = encode(rest.substr(hash + 1), Part::fragment);
        rest = rest.substr(0, hash);
    }
    if (size_t question = rest.find('?'); question != std::string_view::npos) {
        out.query = encode(rest.substr(question + 1), special ? Part::special_query : Part::query);
        rest = rest.substr(0, question);
    }

    if (out.scheme == "file") {
        if (rest.size() >= 2 && slash(rest[0]) && slash(rest[1])) {
            rest.remove_prefix(2);
            size_t end = 0;
            while (end < rest.size() && !slash(rest[end]))
                ++end;
            std::string_view host = rest.substr(0, end);
            bool drive = host.size() == 2 && is_alpha(host[0]) && (host[1] == ':' || host[1] == '|');
            out.has_authority = true;
            if (!drive) {
                if (!host.empty()) {
                    auto parsed = host_of(host, true);
                    if (!parsed)
                        return fail("invalid host");
                    out.host = *parsed == "localhost" ? std::string() : *parsed;
                    out.host_kind = kind_of(out.host, true);
                }
                rest.remove_prefix(end);
            }
        }
        out.has_authority = true;
        out.path = resolve_path(rest, true);
        return out;
    }

    if (special || rest.starts_with("//")) {
        // Special schemes skip any run of slashes before the authority.
        if (special)
            while (!rest.empty() && slash(rest.front()))
                rest.remove_prefix(1);
        else
            rest.remove_prefix(2);
        size_t end = 0;
        while (end < rest.size() && !slash(rest[end]))
            ++end;
        out.has_authority = true;
        TRY(read_authority(rest.substr(0, end), out));
        rest.remove_prefix(end);
        out.path = resolve_path(rest, special);
        if (special && out.path.empty())
            out.path = "/";
        return out;
    }

    // No authority: a path of segments, or an opaque path ("mailto:x").
    if (rest.starts_with('/'))
        out.path = resolve_path(rest, false);
    else
        out.path = encode(rest, Part::opaque);
    return out;
}

namespace {

// scheme ":" ["//" userinfo host port]: what a reference that keeps the
// base's authority is written after.
std::string authority_prefix(const Url& base)
{
    Url head = base;
    head.path.clear();
    head.query.reset();
    head.fragment.reset();
    return head.href();
}

}  // namespace

Result<Url> parse(std::string_view text, const Url& base)
{
    std::string input = cleaned(text);
    const bool special = base.special();
    auto slash = [&](char c) { return c == '/' || (special && c == '\\'); };
    std::string_view rest = input;
    if (auto length = scheme_length(input)) {
        // "http:x" and "http:/x" against an http base are relative to it
        // ("http://x" is not, below); any other scheme starts afresh.
        if (lower_text(rest.substr(0, *length)) != base.scheme || !special)
            return parse(input);
        rest = rest.substr(*length + 1);
    }
    // Each form below is written out as the absolute URL it stands for and
    // read by the one parser, so that a reference cannot be read one way
    // here and another way by whoever the result is handed to.
    const bool opaque_base = !base.has_authority && !base.path.starts_with('/');
    if (opaque_base) {
        if (!rest.starts_with('#'))
            return fail("relative URL against a base that cannot take one");
        Url out = base;
        out.fragment = std::string(rest.substr(1));
        return parse(out.href());
    }
    std::string head = authority_prefix(base);
    if (rest.size() >= 2 && slash(rest[0]) && slash(rest[1]))
        return parse(base.scheme + ":" + std::string(rest));
    if (!rest.empty() && slash(rest.front()))
        return parse(head + std::string(rest));
    std::string query = base.query ? "?" + *base.query : std::string();
    if (rest.empty())
        return parse(head + base.path + query);
    if (rest.front() == '?')
        return parse(head + base.path + std::string(rest));
    if (rest.front() == '#')
        return parse(head + base.path + query + std::string(rest));
    // A path relative to the base's folder: everything up to its last "/".
    std::string folder = base.path.substr(0, base.path.rfind('/') + 1);
    if (folder.empty())
        folder = "/";
    return parse(head + folder + std::string(rest));
}

Result<Url> parse_address(std::string_view text)
{
    auto u = parse(text);
    if (u && u->has_authority && !u->host.empty())
        return u;
    // A bare address starts with its host: "/x" is a path, and a URL with
    // an authority ("file:///x") is no bare address.
    std::string bare = cleaned(text);
    if (!(u && u->has_authority) && !bare.empty() && bare.front() != '/' && bare.front() != '\\')
        if (auto b = parse("http://" + bare); b && !b->host.empty())
            return b;
    return fail(std::string("no host in the address"));
}

std::string loose_authority(std::string_view text)
{
    if (size_t sep = text.find("://"); sep != std::string_view::npos)
        text.remove_prefix(sep + 3);
    text = text.substr(0, text.find_first_of("/?#"));
    if (size_t at = text.rfind('@'); at != std::string_view::npos)
        text.remove_prefix(at + 1);
    return std::string(unicode_trim(text));
}

}  // namespace pelunox::url
