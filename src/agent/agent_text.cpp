#include "agent/agent_text.hpp"

#include "core/text/truncate.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::agent {

std::string truncate_chars(std::string_view text, size_t n) { return ::pelunox::truncate_chars(text, n); }

std::string first_chars(std::string_view text, size_t n)
{
    return std::string(text.substr(0, ::pelunox::utf8_prefix_bytes(text, n)));
}

std::string_view utf8_prefix_bytes(std::string_view text, size_t max_bytes)
{
    if (text.size() <= max_bytes)
        return text;
    size_t end = max_bytes;
    // Step back over continuation bytes to the start of the character that
    // the limit falls into; that character is left out.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

}  // namespace pelunox::agent
