#pragma once
// The text helpers every web-facing part uses on pages and page fragments:
// tag removal, the fixed entity table, white-space collapsing, cutting to a
// number of characters, a page's readable text on one line, and the
// significant words of a text. All are pure functions of their inputs.
//
// The tag and block removals follow fixed patterns and are written as small
// scanners instead of regular-expression runs: they give the same matches in
// one linear pass, also on multi-megabyte pages where a backtracking engine
// would run into its match limit inside a long script block.

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace pelunox::browser {

// The ten entities of the table ("&amp;" first, so text escaped twice is
// decoded twice); nothing else is decoded.
std::string unescape(std::string_view text);

// Every tag (pattern "(?s)<[^>]+>") becomes one space, then `unescape`.
// Nothing is trimmed or collapsed.
std::string strip_tags(std::string_view text);

// Runs of Unicode white space become one space; none is left at either end.
std::string collapse(std::string_view text);
// The same on a text of the caller's, rewritten where it stands.
void collapse_in_place(std::string& text);

// At most `max_chars` characters (Unicode scalars); a longer text keeps its
// first `max_chars` characters followed by "…".
std::string truncate(std::string_view text, size_t max_chars);
std::string truncate_text(std::string_view text, size_t max_chars);

// A page's readable text on one line: script, style, noscript, iframe,
// object, embed, head, template and svg blocks dropped, comments and tags
// removed, entities decoded, white space collapsed.
std::string html_to_text(std::string_view html);

// Every match of "(?is)<(N1|N2..)[^>]*>.*?</(N1|N2..)>" replaced by one
// space, for a list of lower-case element names: an opening tag counts when
// its name begins with one of them, a closing tag only with the exact name.
std::string drop_blocks(std::string_view html, std::initializer_list<std::string_view> names);

// The distinct lower-cased words of a text (split at everything that is
// neither alphabetic nor numeric) whose UTF-8 form is longer than 3 bytes.
std::set<std::string> significant_tokens(std::string_view text);

}  // namespace pelunox::browser
