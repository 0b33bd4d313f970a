#include "fs_inputs/name_pattern.hpp"

#include <cstddef>
#include <optional>
#include <vector>

#include "core/text/utf8.hpp"

namespace pelunox::fs_inputs {

namespace {

std::vector<char32_t> pattern_chars(std::string_view text)
{
    std::vector<char32_t> out;
    out.reserve(text.size());
    // An invalid byte reads as U+FFFD plus its byte, so two different
    // invalid bytes stay different characters.
    for (std::size_t at = 0; at < text.size();) {
        auto c = utf8_decode(text, at);
        out.push_back(c.valid ? c.code : 0x110000u + static_cast<unsigned char>(text[at]));
        at += c.size;
    }
    return out;
}

}  // namespace

bool name_matches(std::string_view pattern_text, std::string_view name_text)
{
    const auto pattern = pattern_chars(pattern_text);
    const auto name = pattern_chars(name_text);
    std::size_t p = 0;
    std::size_t n = 0;
    std::optional<std::size_t> star;
    std::size_t star_name = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == U'*') {
            star = p;
            star_name = n;
            ++p;
        } else if (!star) {
            return false;
        } else {
            ++star_name;
            n = star_name;
            p = *star + 1;
        }
    }
    while (p < pattern.size() && pattern[p] == U'*')
        ++p;
    return p == pattern.size();
}

}  // namespace pelunox::fs_inputs
