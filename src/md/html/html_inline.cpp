/*
 * Turns one HTML construct at a "<" into inlines plus the offset where the caller goes on reading.
 * The scanner reads the tag, the tag index finds its close, and the content goes back through the
 * Markdown inline parser, so the two parsers call each other until the depth limit stops them.
 * Constructs that yield nothing or a single node are settled first; what is left are elements that
 * wrap their content or pass it on bare.
 */
#include "md/html/html_inline.hpp"

#include "core/text/unicode.hpp"
#include "md/parse/inline.hpp"

namespace pelunox::md::html {

using ast::Inline;

namespace {

// Compares exactly, so it relies on the scanner having lower-cased the name. No match means the
// content is kept without a wrapper.
std::optional<Inline::Kind> wrapper_kind(std::string_view name)
{
    struct Row {
        std::string_view name;
        Inline::Kind kind;
    };
    static constexpr Row kRows[] = {
        {"b", Inline::Kind::Strong},       {"strong", Inline::Kind::Strong}, {"i", Inline::Kind::Emphasis},
        {"em", Inline::Kind::Emphasis},    {"var", Inline::Kind::Emphasis},  {"dfn", Inline::Kind::Emphasis},
        {"cite", Inline::Kind::Emphasis},  {"s", Inline::Kind::Strike},      {"del", Inline::Kind::Strike},
        {"strike", Inline::Kind::Strike},  {"u", Inline::Kind::Underline},   {"ins", Inline::Kind::Underline},
        {"mark", Inline::Kind::Underline}, {"kbd", Inline::Kind::Kbd},       {"sub", Inline::Kind::Sub},
        {"sup", Inline::Kind::Sup},
    };
    for (const Row& r : kRows)
        if (r.name == name)
            return r.kind;
    return std::nullopt;
}

// A list of one node, moved in (a braced list would copy the whole subtree).
ast::Inlines one(Inline node)
{
    ast::Inlines out;
    out.push_back(std::move(node));
    return out;
}

}  // namespace

std::optional<InlineHit> inline_at(std::string_view text, size_t pos, size_t depth, const parse::Ctx& ctx,
                                   TagIndex& tags)
{
    if (depth > kMaxHtmlInlineDepth)
        return std::nullopt;
    // An unclosed comment takes the rest of the text. For "<!--x-->" at 0 the close is found at 5
    // and the end is 8.
    if (text.substr(pos).starts_with("<!--")) {
        const size_t close = text.find("-->", pos);
        return InlineHit{{}, close == std::string_view::npos ? text.size() : close + 3};
    }
    const auto tag = tag_at(text, pos);
    if (!tag)
        return std::nullopt;
    if (tag->closing)
        return InlineHit{{}, tag->end};
    if (tag->name == "br")
        return InlineHit{{Inline::line_break()}, tag->end};
    if (tag->name == "hr" || tag->name == "wbr")
        return InlineHit{{}, tag->end};
    if (tag->name == "img")
        return InlineHit{{image(*tag)}, tag->end};
    if (is_skipped_name(tag->name)) {
        const auto close = tags.close_of(tag->end, tag->name);
        return InlineHit{{}, close ? close->end : tag->end};
    }
    if (tag->self_closing)
        return InlineHit{{}, tag->end};
    bool indexed = false;
    const auto close = tags.close_of(tag->end, tag->name, &indexed);
    // Without a close only the tag itself vanishes; the text after it is read as usual.
    if (!close)
        return InlineHit{{}, tag->end};
    const std::string_view content = text.substr(tag->end, close->start - tag->end);
    if (tag->name == "code" || tag->name == "samp" || tag->name == "tt")
        return InlineHit{{Inline::code(std::string(unicode_trim(strip_tags(content))))}, close->end};
    // The index is handed down only when its pass matched this element, as a nested index needs
    // content cut at tags that pass read.
    ast::Inlines inner = parse::parse_inline_within(unicode_trim(content), depth + 1, ctx, indexed ? &tags : nullptr);
    if (tag->name == "a")
        return InlineHit{one(Inline::link(std::move(inner), tag->attr("href").value_or(""))), close->end};
    if (const auto kind = wrapper_kind(tag->name))
        return InlineHit{one(Inline::wrap(*kind, std::move(inner))), close->end};
    return InlineHit{std::move(inner), close->end};
}

}  // namespace pelunox::md::html
