/*
 * Converts between raw bytes and percent escapes, and splits form-encoded queries into pairs. Both
 * directions work byte by byte, so a UTF-8 character becomes several escapes, and only
 * percent_decode_utf8 checks that the decoded bytes form valid text. Malformed escapes are never
 * an error: they stay in the output as written.
 */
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
        // Needs two more bytes after the "%". "%41" gives 4 * 16 + 1 = 65, "A"; "%4" and "%zz" are
        // copied literally.
        if (c == '%' && i + 2 < text.size()) {
            int hi = hex_digit_value(text[i + 1]);
            int lo = hex_digit_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                // Skips the two digits and, through continue, the plus rule below, so "%2B" yields
                // a real plus sign in form text as well.
                i += 2;
                continue;
            }
        }
        out.push_back(plus_is_space && c == '+' ? ' ' : c);
    }
    return out;
}

// Whether a byte goes out unescaped. Only the component set escapes "%" itself; the others keep
// it, so escapes already in the text survive and are not doubled.
bool keeps(unsigned char c, PercentSet set)
{
    if (set == PercentSet::component)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~';
    // From here on, control bytes, DEL and everything outside ASCII are escaped whichever set is
    // asked for.
    if (c < 0x20 || c > 0x7E)
        return false;
    if (set == PercentSet::c0)
        return true;
    if (set == PercentSet::passed_on)
        return c != ' ' && c != '#';
    switch (c) {
    case ' ':
    case '"':
    case '#':
    case '<':
    case '>':
    case '?':
    case '`':
    case '{':
    case '}': return false;
    default: return true;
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

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query)
{
    std::vector<std::pair<std::string, std::string>> out;
    size_t start = 0;
    // start may equal the size after a trailing "&"; that last piece is empty and skipped, as is
    // the one in "a=1&&b=2".
    while (start <= query.size()) {
        size_t amp = query.find('&', start);
        auto piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        if (!piece.empty()) {
            // Splits at the first "=" and before decoding, so "a=b=c" has the value "b=c" and an
            // escaped "&" or "=" stays data.
            auto eq = piece.find('=');
            if (eq == std::string_view::npos)
                out.emplace_back(form_decode(piece), "");
            else
                out.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
        }
        if (amp == std::string_view::npos)
            break;
        start = amp + 1;
    }
    return out;
}

std::optional<std::string> form_value(std::string_view query, std::string_view name)
{
    // The first match wins. The pairs are a temporary that lives until the loop ends, so the value
    // can be moved out.
    for (auto& [key, value] : parse_form(query))
        if (key == name)
            return std::move(value);
    return std::nullopt;
}

std::string_view query_of(std::string_view target)
{
    // The fragment goes first, so that a "?" inside it is not taken for the query: "/p?a=1#x?y"
    // gives "a=1". The result points into the caller's text, still encoded.
    target = target.substr(0, target.find('#'));
    size_t q = target.find('?');
    return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

}  // namespace pelunox
