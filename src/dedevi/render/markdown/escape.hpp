#pragma once
// Escaping document text for Markdown only where it would be read as
// syntax, and writing link destinations and code-span fences.

#include <cstdint>
#include <string>
#include <string_view>

namespace pelunox::dedevi::markdown {

// How inline content is placed: in a paragraph (line breaks as hard breaks,
// line-start escapes), in a heading (breaks as spaces), or in a table cell
// (breaks as line feeds that become <br>, vertical bars escaped).
enum class Mode : uint8_t { Block = 0, Heading = 1, TableCell = 2 };

struct EscapeContext {
    bool line_start = false;
    bool in_emphasis = false;
    bool before_construct = false;
    bool in_brackets = false;
};

namespace escape {

// Runs of ASCII that no rule changes are copied whole; other characters go
// one at a time, an ill-formed byte written as U+FFFD.
std::string escape_text(std::string_view text, Mode mode, EscapeContext ctx);
// The destination as written between a link's parentheses.
std::string format_url(std::string_view url);
std::string backtick_fence(std::string_view text, size_t minimum);
std::string escape_url_as_text(std::string_view url);
// Whether a destination may be written as a link: http, https, mailto,
// fragments and scheme-less relative references without control
// characters or character references that a Markdown reader would decode
// into a scheme. Anything else is written as its label alone.
bool is_safe_destination(std::string_view url);

}  // namespace escape

}  // namespace pelunox::dedevi::markdown
