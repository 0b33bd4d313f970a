#pragma once
// HTML tags in running text: one tag (or comment, or element with its
// content) at a "<" becomes inlines.

#include <optional>
#include <string_view>

#include "md/ast/tree.hpp"
#include "md/html/tag.hpp"
#include "md/parse/defs.hpp"

namespace pelunox::md::html {

// Inline HTML is read up to this depth; deeper, "<" is left to the caller.
inline constexpr size_t kMaxHtmlInlineDepth = 24;

struct InlineHit {
    ast::Inlines inlines;
    size_t end = 0;  // offset after the construct
};

// The inlines of the HTML construct at `pos` (a "<") and where it ends, or
// none when no tag starts there. Element content is parsed one level
// deeper than `depth`, so nesting limits hold through HTML. `tags` indexes
// the same text.
std::optional<InlineHit> inline_at(std::string_view text, size_t pos, size_t depth, const parse::Ctx& ctx,
                                   TagIndex& tags);

}  // namespace pelunox::md::html
