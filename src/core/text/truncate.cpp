/*
 * utf8_prefix_bytes finds the cut; the ellipsis is added only when bytes remain behind it.
 */
#include "core/text/truncate.hpp"

#include "core/text/utf8.hpp"

namespace pelunox {

std::string truncate_chars(std::string_view text, size_t max_chars)
{
    size_t bytes = utf8_prefix_bytes(text, max_chars);
    if (bytes >= text.size())
        return std::string(text);
    std::string out(text.substr(0, bytes));
    out += "\u2026";
    return out;
}

}  // namespace pelunox
