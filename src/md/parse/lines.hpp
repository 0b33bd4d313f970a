#pragma once
// Tests on single Markdown lines shared by the block parser and the
// streaming renderer: indentation, fences, headings, rules, list markers and
// table rows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "md/ast/tree.hpp"

namespace pelunox::md::parse {

// The text without Unicode white space at either end, as unicode_trim
// gives it: spaces and tabs at the ends are skipped without decoding them,
// and ends on visible ASCII are known at once.
std::string_view trimmed(std::string_view text);

// Whether the text is empty or white space only, as unicode_blank tells:
// leading spaces and tabs are skipped without decoding them, and a visible
// ASCII character after them answers at once.
bool blank(std::string_view text);

// Columns of the leading spaces and tabs (a space 1, a tab always 4).
size_t indent_width(std::string_view line);

// The line without at least `columns` columns of leading spaces and tabs
// (whole characters; stops at the first other character).
std::string_view remove_indent(std::string_view line, size_t columns);

struct Fence {
    char ch = '`';
    size_t run = 0;
};

// A run of at least three backticks, else of three tildes, at the start of
// the line once its leading white space is removed.
std::optional<Fence> fence_marker(std::string_view line);

// Whether the line closes a fence opened by `open`: after its leading white
// space it starts with a run of the same character at least as long.
bool fence_closes(std::string_view line, Fence open);

struct HeadingLine {
    std::uint8_t level = 1;
    std::string_view text;
};
std::optional<HeadingLine> heading(std::string_view line);

bool is_rule(std::string_view line);

struct ListMarker {
    std::uint64_t start = 0;
    size_t content_column = 0;
    bool ordered = false;
    ast::Task task = ast::Task::None;
};
std::optional<ListMarker> list_marker(std::string_view line);

// The task box at the start of an item's text: its state and the text
// without it (the text itself when there is no box).
struct TaskText {
    ast::Task task = ast::Task::None;
    std::string_view text;
};
TaskText task_of(std::string_view text);

// The cells of a pipe-table row, untrimmed; "\|" is a literal pipe.
std::vector<std::string> split_row(std::string_view line);

// Byte offset of the first Unicode white-space character (npos if none).
size_t find_space(std::string_view text);

// Splits at every line feed; a text ending in one gives a last empty line.
std::vector<std::string_view> split_lines(std::string_view text);
// The same into `lines` (emptied first), for callers keeping a buffer.
void split_lines_into(std::string_view text, std::vector<std::string_view>& lines);

}  // namespace pelunox::md::parse
