#pragma once
// The forms of company ids, as records on disk and requests name them. Pure
// text functions, kept inline; the stores (workspaces, providers) and the
// companies module both build on them.

#include <string>
#include <string_view>

namespace pelunox::models {

// The built-in company: every record or request that names no company, or one
// that does not exist, belongs to it.
inline constexpr std::string_view default_company_id = "default";
inline constexpr std::string_view default_company_name = "Default";

namespace detail {

inline bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes the UTF-8 sequence of `len` bytes at `p`; U+FFFD when malformed.
inline char32_t decode(const unsigned char* p, size_t len)
{
    if (len == 1)
        return p[0] < 0x80 ? p[0] : 0xFFFD;
    char32_t c = len == 2 ? (p[0] & 0x1F) : len == 3 ? (p[0] & 0x0F) : (p[0] & 0x07);
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0xFFFD;
        c = (c << 6) | (p[i] & 0x3F);
    }
    return c;
}

inline size_t lead_length(unsigned char b)
{
    return b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
}

}  // namespace detail

// The text without Unicode white space at either end.
inline std::string_view trim_white_space(std::string_view s)
{
    auto bytes = [&](size_t i) { return reinterpret_cast<const unsigned char*>(s.data()) + i; };
    size_t begin = 0;
    while (begin < s.size()) {
        size_t len = detail::lead_length(*bytes(begin));
        if (begin + len > s.size() || !detail::is_white_space(detail::decode(bytes(begin), len)))
            break;
        begin += len;
    }
    size_t end = s.size();
    while (end > begin) {
        size_t start = end - 1;
        while (start > begin && end - start < 4 && (*bytes(start) & 0xC0) == 0x80)
            --start;
        size_t len = detail::lead_length(*bytes(start));
        if (start + len != end || !detail::is_white_space(detail::decode(bytes(start), len)))
            break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

// Number of Unicode characters of a UTF-8 text.
inline size_t char_count(std::string_view s)
{
    size_t n = 0;
    for (unsigned char b : s)
        if ((b & 0xC0) != 0x80)
            ++n;
    return n;
}

// The id without surrounding white space; "default" when nothing is left.
// Letter case is kept.
inline std::string normalize_company_id(std::string_view id)
{
    auto t = trim_white_space(id);
    return t.empty() ? std::string(default_company_id) : std::string(t);
}

// The normalised id keeping only A-Z a-z 0-9 _ -; "default" when nothing is
// left. The form used inside folder names and derived keys.
inline std::string sanitize_company_id(std::string_view id)
{
    std::string out;
    for (char c : normalize_company_id(id))
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
            c == '-')
            out += c;
    return out.empty() ? std::string(default_company_id) : out;
}

// The company of a workspace record: its company_id, or "default" when blank.
inline std::string workspace_company(std::string_view company_id)
{
    return trim_white_space(company_id).empty() ? std::string(default_company_id)
                                                : std::string(company_id);
}

// Id of a company's built-in Secretary (its workspace and its channel).
inline std::string builtin_secretary_id(std::string_view company_id)
{
    if (normalize_company_id(company_id) == default_company_id)
        return "builtin-secretary";
    return "builtin-secretary-" + sanitize_company_id(company_id);
}

}  // namespace pelunox::models
