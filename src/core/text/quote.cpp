/*
 * Three writers that wrap outside text in quotes, each by its own target's rules. quoted_literal
 * decodes the text character by character, because it judges code points. The TOML and shell
 * writers go byte by byte, since the characters they change are single ASCII bytes, which never
 * occur inside a longer UTF-8 sequence.
 */
#include "core/text/quote.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "core/text/utf8.hpp"

namespace pelunox {

std::string quoted_literal(std::string_view text, const QuoteRules& rules)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const Utf8Char c = utf8_decode(text, i);
        if (!c.valid) {
            switch (rules.invalid) {
            case QuoteRules::Invalid::copied: out += text[i]; break;
            case QuoteRules::Invalid::hex: out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i])); break;
            case QuoteRules::Invalid::replaced: out += "\xEF\xBF\xBD"; break;
            }
            // An invalid character has size 1, so the next byte is tried afresh as a possible
            // start.
            i += c.size;
            continue;
        }
        switch (c.code) {
        case U'"': out += "\\\""; break;
        case U'\\': out += "\\\\"; break;
        case U'\n': out += "\\n"; break;
        case U'\r': out += "\\r"; break;
        case U'\t': out += "\\t"; break;
        case U'\0': out += "\\0"; break;
        default:
            if (c.code < 0x20 || (c.code >= 0x7F && c.code <= 0x9F) || (rules.escaped && rules.escaped(c.code)))
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c.code));
            else
                out.append(text.substr(i, c.size));
        }
        i += c.size;
    }
    return out + "\"";
}

std::string toml_basic_string(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        // Compared unsigned, since a signed char holding a UTF-8 byte is negative and would pass
        // as a control character below 0x20.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (u < 0x20 || u == 0x7F)
                out += fmt::format("\\u{:04X}", u);
            else
                out += c;
        }
    }
    return out + "\"";
}

std::optional<std::string> shell_quoted(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string out = "'";
    for (char c : text) {
        // Closes the word's quotes, adds an escaped quote and opens them again: it's becomes
        // 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace pelunox
