#include "core/text/quote.hpp"

#include <fmt/format.h>

namespace pelunox {

std::string quoted_literal(std::string_view text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += fmt::format("\\u{{{:x}}}", c);
            } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                       static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
                // A C1 control character (U+0080..U+009F).
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
                ++i;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string toml_basic_string(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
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

}  // namespace pelunox
