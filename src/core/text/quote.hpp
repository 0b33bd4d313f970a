#pragma once
// Outside text shown inside a message or a log line: in double quotes, with
// quotes, backslashes and control characters (C0, DEL and C1) escaped, so
// that a line break or a terminal control sequence in the text cannot change
// what the message looks like. And outside text put in a shell's command
// line as one word.

#include <optional>
#include <string>
#include <string_view>

namespace pelunox {

// What a quoted literal does beyond the control characters, which are
// always escaped.
struct QuoteRules {
    // Bytes that are not UTF-8.
    enum class Invalid {
        copied,    // unchanged
        hex,       // "\xff"
        replaced,  // U+FFFD
    };
    Invalid invalid = Invalid::copied;
    // A character that is written "\u{hex}" too (invisible ones, say).
    bool (*escaped)(char32_t) = nullptr;
};

// "\"", "\\", "\n", "\r", "\t" and "\0" take their short escapes; other
// control characters (C0, DEL and C1) and those `rules` name become
// "\u{hex}". Everything else, including UTF-8 text, is copied unchanged.
std::string quoted_literal(std::string_view text, const QuoteRules& rules = {});

// A TOML basic string ("..."): quotes, backslashes and the control
// characters take TOML's escapes ("\b", "\t", "\n", "\f", "\r", else
// "\uXXXX"); the rest, UTF-8 included, is copied. The text must be valid
// UTF-8, as TOML requires of every document.
std::string toml_basic_string(std::string_view text);

// The text as one word of a POSIX shell's command line: in single quotes,
// each quote inside written '\'', so that the shell takes every byte as it
// stands (no expansion, no splitting; a line break, non-ASCII text and a
// leading "-" as they are; "" as ''). Nothing for a text that holds a NUL
// byte, which no argument of a program can carry.
std::optional<std::string> shell_quoted(std::string_view text);

}  // namespace pelunox
