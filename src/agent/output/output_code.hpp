#pragma once
// Code actions in a model's step text: the code of the action, the prose
// around it, the shadowing fix for a variable named like the final_answer
// tool and the escape debris models leave at the end of code. Pure
// functions; none of them fails.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace pelunox::agent::streaming {

// The code of a code action: the bodies of every "<code>...</code>" block,
// else of every fenced ```python / ```py block (each trimmed, debris
// removed, joined by a blank line); else the whole text when it parses as
// code. Otherwise the error text telling the model the "<code>" pattern was
// not found (unexpected holds that text).
Result<std::string> parse_code_blobs(std::string_view text);

// The prose of a text: code blocks, fenced Python blocks and tool-call markup
// removed, trimmed. A "<code>" without its closing tag stays.
std::string strip_code_block(std::string_view text);

// The text with every "<code ...>" and "</code>" tag removed (any case), the
// code between them kept.
std::string strip_code_tags(std::string_view text);

// When the code calls final_answer(...), renames a variable or argument named
// final_answer to final_answer_variable so that the calls keep reaching the
// tool. Words inside string literals and comments are left alone.
std::string fix_final_answer_code(std::string_view code);

// Removes trailing white space and, repeatedly, a trailing backslash-n,
// backslash-t, backslash-r or lone backslash with the white space before it.
std::string strip_trailing_literal_escapes(std::string_view text);

}  // namespace pelunox::agent::streaming
