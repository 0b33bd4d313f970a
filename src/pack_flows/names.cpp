#include "pack_flows/names.hpp"

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "stores/ids.hpp"
#include "workflows/file_names.hpp"

namespace pelunox::pack_flows {

std::string slug(std::string_view text)
{
    const std::string_view trimmed = unicode_trim(text);
    std::string out;
    out.reserve(trimmed.size());
    for (size_t at = 0; at < trimmed.size();) {
        const auto ch = utf8_decode(trimmed, at);
        at += ch.size;
        const char32_t c = ch.valid ? ch.code : U'\uFFFD';
        if (c >= 'A' && c <= 'Z')
            out += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
            out += static_cast<char>(c);
        else
            out += '-';
    }
    const auto first = out.find_first_not_of('-');
    if (first == std::string::npos)
        return stores::new_id();
    return out.substr(first, out.find_last_not_of('-') - first + 1);
}

bool single_name(std::string_view id) { return workflows::is_single_name(id); }

std::string header_value(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x20 && byte < 0x7f && byte != '%')
            out += ch;
        else
            out += fmt::format("%{:02X}", byte);
    }
    return out;
}

}  // namespace pelunox::pack_flows
