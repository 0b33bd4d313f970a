/*
 * Implements the rules for plugin names, versions, aliases, message tails and tokens as free
 * functions without shared state. Versions become lists of numbers that are compared as lists, and
 * aliases are compared through their normal form.
 */
#include "plugins/names.hpp"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/text/unicode.hpp"

namespace pelunox::plugins {

namespace {

// One dot-separated part as a number: digits after at most one "+".
std::optional<uint64_t> version_part(std::string_view part)
{
    if (part.starts_with('+'))
        part.remove_prefix(1);
    if (part.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9')
            return std::nullopt;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so value cannot wrap: 18446744073709551615 still fits, the
        // same number ending in 6 is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// "1.2.0-rc1" gives {1, 2}, as "0-rc1" is no number, and so ranks below "1.2.0" with {1, 2, 0}.
std::vector<uint64_t> version_parts(std::string_view text)
{
    std::vector<uint64_t> out;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (auto n = version_part(part))
            out.push_back(*n);
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return out;
}

}  // namespace

bool is_safe_name(std::string_view text)
{
    if (text.empty() || text.size() > 63)
        return false;
    // Dots and slashes do not pass, so ".." and "a/b" are refused.
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

bool version_gt(std::string_view a, std::string_view b)
{
    return version_parts(a) > version_parts(b);
}

std::string normalize_alias(std::string_view alias)
{
    std::string_view t = unicode_trim(alias);
    if (t.empty())
        return {};
    // Blanks between trailing slashes go with them, so that a normal form
    // normalises to itself.
    while (!t.empty() && t.back() == '/')
        t = unicode_trim(t.substr(0, t.size() - 1));
    // Nothing but slashes was given, e.g. "//": the root alias, which unlike an absent one can
    // conflict.
    if (t.empty())
        return "/";
    if (t.front() == '/')
        return std::string(t);
    return "/" + std::string(t);
}

bool aliases_conflict(std::string_view a, std::string_view b)
{
    std::string na = normalize_alias(a);
    return !na.empty() && na == normalize_alias(b);
}

std::string tail(std::string_view text, size_t n)
{
    if (text.size() <= n)
        return std::string(text);
    size_t cut = text.size() - n;
    // Skips UTF-8 continuation bytes. For "xéy" (4 bytes) and n = 2 the cut falls on the second
    // byte of "é", moves to 3 and gives "...y".
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        ++cut;
    return "..." + std::string(text.substr(cut));
}

std::string gen_token()
{
    std::array<unsigned char, 24> bytes{};
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked; the next round fills the rest from `got` on.
    while (got < bytes.size()) {
        ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n > 0)
            got += static_cast<size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(48);
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    return out;
}

std::string default_runtime() { return "none"; }

}  // namespace pelunox::plugins
