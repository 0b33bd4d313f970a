#include "core/text/percent.hpp"

#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace pelunox {

namespace {

std::string decode(std::string_view text, bool plus_is_space)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            int hi = hex_digit_value(text[i + 1]);
            int lo = hex_digit_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plus_is_space && c == '+' ? ' ' : c);
    }
    return out;
}

bool keeps(unsigned char c, PercentSet set)
{
    if (set == PercentSet::component)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '.' || c == '_' || c == '~';
    if (c < 0x20 || c > 0x7E)
        return false;
    if (set == PercentSet::c0)
        return true;
    switch (c) {
    case ' ': case '"': case '#': case '<': case '>': case '?': case '`': case '{': case '}':
        return false;
    default:
        return true;
    }
}

}  // namespace

std::string percent_decode(std::string_view text) { return decode(text, false); }

std::optional<std::string> percent_decode_utf8(std::string_view text)
{
    std::string out = decode(text, false);
    if (!utf8_valid(out))
        return std::nullopt;
    return out;
}

std::string form_decode(std::string_view text) { return decode(text, true); }

std::string percent_encode(std::string_view text, PercentSet set)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (keeps(c, set)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

}  // namespace pelunox
