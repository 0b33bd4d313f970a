#pragma once
// The two decoders plain Markdown text passes through: HTML character
// references and ":shortcode:" emoji names.

#include <string>
#include <string_view>

namespace pelunox::md::entity {

// The text with "&name;", "&#NN;" and "&#xHH;" references replaced; a
// reference that is unknown, too long or no scalar value stays as written.
std::string decode(std::string_view text);

// The text with known ":name:" shortcodes replaced by their emoji.
std::string emojify(std::string_view text);

// The same into `out` (emptied first); false, with `out` left empty, when
// the text holds no known shortcode and so stays as it is.
bool emojify_into(std::string_view text, std::string& out);

// The value of a named reference (case-sensitive), if the table has it.
const std::string_view* named_reference(std::string_view name);

// The emoji of a shortcode name (without colons), if the table has it.
const std::string_view* shortcode(std::string_view name);

}  // namespace pelunox::md::entity
