#pragma once
// The inline parser: the text of a paragraph, heading or table cell to the
// list of inlines (emphasis, code, math, links, images, footnote references,
// line breaks, inline HTML). One left-to-right scan; never fails.

#include <string>
#include <string_view>

#include "md/ast/tree.hpp"
#include "md/parse/defs.hpp"

namespace pelunox::md::html {
class TagIndex;
}

namespace pelunox::md::parse {

// Emphasis, strikethrough and link content is parsed one level deeper;
// from this depth on their markers are text.
inline constexpr size_t kMaxInlineDepth = 31;

ast::Inlines parse_inline_depth(std::string_view text, size_t depth, const Ctx& ctx);

// The same for the content of an HTML element whose tags `outer` (when not
// null) has read; see html::TagIndex.
ast::Inlines parse_inline_within(std::string_view text, size_t depth, const Ctx& ctx, html::TagIndex* outer);

// Turns a run of plain text into nodes: references and shortcodes decoded,
// bare URLs ("https://", "http://", "www.") made links. Appends to `out`.
void append_text_nodes(std::string_view raw, ast::Inlines& out);

}  // namespace pelunox::md::parse
