#pragma once
// HTML blocks inside Markdown: whether a line opens one, and the tree nodes
// of the block (containers, lists, tables, details, pre, headings), with the
// Markdown inside the elements parsed again.

#include <span>
#include <string_view>

#include "md/ast/tree.hpp"
#include "md/parse/defs.hpp"

namespace pelunox::md::html {

// HTML blocks are taken only above this depth.
inline constexpr size_t kMaxHtmlBlockDepth = 25;
// A block looks this many lines ahead for its closing tag.
inline constexpr size_t kHtmlBlockWindow = 502;

bool starts_block(std::string_view line);

struct BlockHit {
    ast::Blocks blocks;
    size_t consumed = 0;  // 0: the lines were not taken
    // Text after the construct on the last consumed line (a view into that
    // line), to be read as a line of its own; empty when there is none.
    std::string_view tail;
};

// `first_closing` is the index of the first line that may hold "</" (a
// caller reading many blocks knows it); no line before it is searched.
BlockHit block(std::span<const std::string_view> lines, size_t depth, const parse::Ctx& ctx, size_t first_closing = 0);

}  // namespace pelunox::md::html
