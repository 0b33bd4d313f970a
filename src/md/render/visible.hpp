#pragma once
// What of the text may reach the terminal: control characters of the text
// become visible symbols, tabs become spaces, malformed UTF-8 becomes U+FFFD,
// so only the renderer's own escape sequences are ever written.

#include <string>
#include <string_view>

namespace pelunox::md::render {

// Columns a tab is expanded to (the parser's indentation rule).
inline constexpr size_t kTabColumns = 4;

// The text with C0 controls (except the line feed), DEL and C1 controls
// shown as symbols (U+2400.., U+2421, U+FFFD), tabs expanded and malformed
// bytes replaced by U+FFFD. `keep_line_feeds` false shows them as symbols too.
std::string visible(std::string_view text, bool keep_line_feeds = true);

// Whether visible() gives the text back unchanged (printable ASCII, and line
// feeds when kept), so that callers may use the text itself.
bool shows_as_is(std::string_view text, bool keep_line_feeds = true);

// The length of the leading run of printable ASCII (0x20 to 0x7E), read
// eight bytes at a time.
size_t printable_ascii_prefix(std::string_view text);

}  // namespace pelunox::md::render
