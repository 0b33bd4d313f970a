#pragma once
// The block parser: Markdown text to the list of blocks of the terminal
// tree. Line-oriented and single-pass; it never fails, whatever does not
// form a construct stays text.

#include <span>
#include <string>
#include <string_view>

#include "md/ast/tree.hpp"
#include "md/parse/defs.hpp"

namespace pelunox::md::parse {

// The whole document with no definitions given.
ast::Blocks parse(std::string_view text);

// The whole document: front matter dropped, line ends normalised,
// definitions lifted (they serve this parse only; `defs` is not changed),
// blocks parsed and the footnotes appended as the last block.
ast::Blocks parse_with(std::string_view text, const Defs& defs);

// The same, handing back the definitions the text itself holds (those
// `scan_defs` finds) in `found`, so that a caller that keeps them needs no
// second pass over the text.
ast::Blocks parse_with(std::string_view text, const Defs& defs, Defs& found);

// The link definitions and footnote labels of a text, without parsing it.
Defs scan_defs(std::string_view text);

// Markdown inside an HTML element: the lines of `text` parsed as blocks at
// `depth`, without front matter, line-end or definition handling.
ast::Blocks blocks_from(std::string_view text, size_t depth, const Ctx& ctx);

// The inlines of the trimmed text, at depth 0.
ast::Inlines inline_from(std::string_view text, const Ctx& ctx);

// The inlines of the text as it stands, at depth 0.
ast::Inlines parse_inline_ctx(std::string_view text, const Ctx& ctx);

// Block parsing proper over lines (no line feeds in them).
ast::Blocks parse_blocks(std::span<const std::string_view> lines, size_t depth, const Ctx& ctx);

// The text without a leading front-matter block: a first line that is
// exactly "---" and the lines up to the next line that is exactly "---".
std::string_view strip_frontmatter(std::string_view text);

}  // namespace pelunox::md::parse
