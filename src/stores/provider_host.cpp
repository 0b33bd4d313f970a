#include "stores/provider_host.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <unicode/uidna.h>

#include "core/text/unicode.hpp"
#include "models/company_ids.hpp"

namespace pelunox::stores::providers {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c)
{
    return is_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}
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

std::string percent_decode(std::string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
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

std::optional<std::string> parse_host(std::string_view input, bool special)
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

// The host of an authority (credentials and port removed); nothing on failure.
std::optional<std::string> authority_host(std::string_view authority, bool special)
{
    size_t at = authority.rfind('@');
    std::string_view hostport = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (at != std::string_view::npos && hostport.empty())
        return std::nullopt;
    bool brackets = false;
    size_t colon = std::string_view::npos;
    for (size_t i = 0; i < hostport.size(); ++i) {
        char c = hostport[i];
        if (c == '[')
            brackets = true;
        else if (c == ']')
            brackets = false;
        else if (c == ':' && !brackets) {
            colon = i;
            break;
        }
    }
    std::string_view host = hostport.substr(0, colon);
    if (colon != std::string_view::npos) {
        if (host.empty())
            return std::nullopt;
        std::string_view port = hostport.substr(colon + 1);
        uint32_t value = 0;
        for (char c : port) {
            if (!is_digit(c))
                return std::nullopt;
            value = value * 10 + static_cast<uint32_t>(c - '0');
            if (value > 65535)
                return std::nullopt;
        }
    }
    if (special && host.empty())
        return std::nullopt;
    return parse_host(host, special);
}

}  // namespace

std::optional<std::string> url_host(std::string_view text)
{
    // Leading and trailing C0 controls and spaces go, and so does every tab
    // and line break.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
        text.remove_suffix(1);
    std::string in;
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r')
            in += c;

    if (in.empty() || !is_alpha(in[0]))
        return std::nullopt;
    size_t i = 1;
    while (i < in.size() && (is_alpha(in[i]) || is_digit(in[i]) || in[i] == '+' || in[i] == '-' || in[i] == '.'))
        ++i;
    if (i >= in.size() || in[i] != ':')
        return std::nullopt;
    std::string scheme;
    for (size_t k = 0; k < i; ++k)
        scheme += lower(in[k]);
    std::string_view rest = std::string_view(in).substr(i + 1);

    auto slash = [](char c) { return c == '/' || c == '\\'; };
    if (scheme == "file") {
        if (rest.size() < 2 || !slash(rest[0]) || !slash(rest[1]))
            return std::string();
        rest.remove_prefix(2);
        size_t end = rest.find_first_of("/\\?#");
        std::string_view buffer = rest.substr(0, end);
        bool drive = buffer.size() == 2 && is_alpha(buffer[0]) && (buffer[1] == ':' || buffer[1] == '|');
        if (drive || buffer.empty())
            return std::string();
        auto host = parse_host(buffer, true);
        if (!host)
            return std::nullopt;
        return *host == "localhost" ? std::string() : *host;
    }
    bool special = scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
                   scheme == "ftp";
    if (special) {
        while (!rest.empty() && slash(rest.front()))
            rest.remove_prefix(1);
        return authority_host(rest.substr(0, rest.find_first_of("/\\?#")), true);
    }
    if (!rest.starts_with("//"))
        return std::nullopt;
    rest.remove_prefix(2);
    return authority_host(rest.substr(0, rest.find_first_of("/?#")), false);
}

std::optional<std::string> name_from_base_url(std::string_view base_url)
{
    if (auto host = url_host(base_url)) {
        if (host->empty())
            return std::nullopt;
        return host;
    }
    std::string_view rest = base_url;
    if (size_t sep = rest.find("://"); sep != std::string_view::npos)
        rest = rest.substr(sep + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (size_t at = rest.rfind('@'); at != std::string_view::npos)
        rest = rest.substr(at + 1);
    rest = unicode_trim(rest);
    if (rest.empty())
        return std::nullopt;
    return std::string(rest);
}

}  // namespace pelunox::stores::providers
