/*
 * Turns OpenDocument body elements into the model's blocks and inlines by recursive descent. Block
 * elements are appended to a vector that the caller owns, while paragraphs and headings hand their
 * children to an inline walker that carries the current emphasis down. That walker fills two
 * lists, because a text box inside a paragraph yields blocks that cannot sit among its inlines;
 * they are placed after the paragraph or heading. Text boxes and note bodies lead back into the
 * block side, so the two halves call each other. Notes gather in the shared context, and the first
 * failure ends the walk through TRY.
 */
#include "dedevi/formats/odf/text.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text/quote.hpp"
#include "dedevi/formats/odf/names.hpp"
#include "dedevi/formats/odf/table.hpp"
#include "dedevi/log.hpp"
#include "dedevi/package/part_name.hpp"
#include "dedevi/shared/text.hpp"

namespace pelunox::dedevi::formats::odf::text {

namespace {

// Bounds the string that a text:s count from the document can ask for: a count of 3 gives three
// spaces, 5000 gives twenty.
constexpr size_t kMaxSpaces = 20;
// The part that image references are resolved against.
constexpr std::string_view kContentPart = "content.xml";

// Containers whose children stand in the place of the element itself.
bool is_block_container(const Element& e)
{
    static constexpr std::string_view kContainers[] = {"section",      "table-of-content", "alphabetical-index",
                                                       "illustration-index", "bibliography", "index-body",
                                                       "index-title"};
    // The namespace may be absent, so it is tested before it is read. An element with one of these
    // names in another namespace is no container.
    if (!e.ns || *e.ns != kText)
        return false;
    return std::find(std::begin(kContainers), std::end(kContainers), e.name) != std::end(kContainers);
}

Inline styled_run(std::string text, StyleDelta emphasis)
{
    const auto flags = emphasis.resolve();
    Inline::Text run{std::move(text), flags.bold, flags.italic, flags.strike, false};
    return Inline{std::move(run)};
}

// Lays an inner span's style over the emphasis around it. What `over` leaves unset keeps the value
// from `base`, so an italic span in a bold paragraph comes out bold and italic.
StyleDelta overlay(StyleDelta base, const StyleDelta& over)
{
    if (over.bold)
        base.bold = over.bold;
    if (over.italic)
        base.italic = over.italic;
    if (over.strike)
        base.strike = over.strike;
    return base;
}

// Sorts a link by its form: a leading # means a place in this document, an absolute URI is kept as
// a URL, and the rest is relative. A missing or empty href gives no target.
std::optional<LinkTarget> odf_link_target(std::optional<std::string_view> href)
{
    if (!href || href->empty())
        return std::nullopt;
    if (href->starts_with('#')) {
        std::string_view name = href->substr(1);
        // Cuts the name at the first bar, so "#Scope|outline" gives "Scope". Without a bar, find
        // returns npos and substr keeps the whole name; "#|outline" leaves nothing and so no
        // target.
        name = name.substr(0, name.find('|'));
        if (name.empty())
            return std::nullopt;
        return LinkTarget::internal(std::string(name));
    }
    if (uri::is_absolute_uri(*href))
        return LinkTarget::url(std::string(*href));
    return LinkTarget::relative(std::string(*href));
}

Expected<void> walk_link(const Element& link, Ctx& ctx, StyleDelta emphasis, InlineContent& out)
{
    // The link's content is collected apart from `out`, since it must be complete before it can be
    // tested for emptiness and wrapped.
    InlineContent inner;
    TRY(walk_inlines(link, ctx, emphasis, inner));
    // A link holds inlines, so blocks from text boxes inside it go to the surrounding content
    // whether or not a link is made.
    for (auto& block : inner.blocks)
        out.blocks.push_back(std::move(block));
    auto target = odf_link_target(link.attr(kXlink, "href"));
    if (target && !inlines_are_empty(inner.inlines)) {
        out.inlines.push_back(Inline{Inline::Link{std::move(*target), std::move(inner.inlines)}});
        return {};
    }
    // Without a target or visible content the inlines are still passed on, unlinked, so that text
    // or bookmarks inside are not lost.
    for (auto& i : inner.inlines)
        out.inlines.push_back(std::move(i));
    return {};
}

// Stores the note's body in the context and leaves a reference with the same id in the text. A
// note without a body is still recorded, with no blocks, so the reference has an entry to point
// to.
Expected<void> walk_note(const Element& note, Ctx& ctx, InlineContent& out)
{
    std::string id;
    if (auto own = note.attr(kText, "id"))
        id = std::string(*own);
    else
        id = "odt" + std::to_string(ctx.notes.size());
    const NoteKind kind = note.attr(kText, "note-class") == std::optional<std::string_view>("endnote")
                              ? NoteKind::Endnote
                              : NoteKind::Footnote;
    std::vector<Block> blocks;
    if (const Element* body = note.find(kText, "note-body"))
        blocks = TRY(parse_container(*body, ctx));
    // The id is copied here because the reference below still needs it. The body was parsed before
    // this push, so notes met inside it stand earlier in the list.
    ctx.notes.push_back(Note{id, std::move(blocks), kind});
    out.inlines.push_back(Inline{Inline::NoteRef{std::move(id)}});
    return {};
}

// The description is read when the frame has no title element at all; a title that is present but
// blank gives an empty text without falling back to it.
std::string trimmed_alt(const Element& frame)
{
    const Element* source = frame.first_descendant(kSvg, "title");
    if (!source)
        source = frame.first_descendant(kSvg, "desc");
    if (!source)
        return {};
    std::string text = source->text();
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    // A character outside the set was found above, so find_last_not_of cannot fail here. For "
    // Map " the first is 2 and the last 4, which gives a length of 3.
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    return dedevi::text::clean_text(text);
}

// The stored picture of a package reference, or nothing (with a warning).
Expected<std::optional<AssetId>> package_picture(std::string_view href, Ctx& ctx)
{
    auto resolved = path::resolve(kContentPart, href);
    if (!resolved) {
        logging::warn(kTextLogTarget, fmt::format("skipping unresolvable image reference {}: {}", quoted_literal(href),
                                                  resolved.error().display()));
        return std::optional<AssetId>{};
    }
    const std::string& part = resolved->part;
    std::string_view bytes;
    // Keeps the part's bytes alive while `bytes` views them; it must outlive the call to add
    // below.
    PartBytes held;
    if (ctx.assets.keeps_bytes()) {
        auto read = TRY(ctx.package.optional_part(part));
        if (read) {
            held = *read;
            bytes = *held;
        }
    }
    // A sink that keeps bytes has just tried to read the part, so the result of that read decides.
    // Otherwise nothing was read, presence in the package is enough, and add gets an empty view.
    if (ctx.assets.keeps_bytes() ? !held : !ctx.package.has_part(part)) {
        logging::warn(kTextLogTarget, fmt::format("image part {} is missing", part));
        return std::optional<AssetId>{};
    }
    return std::optional<AssetId>(TRY(ctx.assets.add(assets::media_type_for(part), part, bytes)));
}

Expected<void> parse_heading(const Element& h, Ctx& ctx, std::vector<Block>& blocks)
{
    // A level that is missing or does not parse counts as 1. Parsing as uint8_t keeps the value
    // within the range of the cast below.
    const uint64_t level = parse_unsigned<uint8_t>(h.attr(kText, "outline-level")).value_or(1);
    InlineContent content = TRY(parse_inline_content(h, ctx));
    // A heading without visible content makes no heading block and does not ask for a number, but
    // blocks from its text boxes are still added below.
    if (!inlines_are_empty(content.inlines)) {
        const StyleDelta base = TRY(paragraph_base(h, ctx.styles));
        delta::rebase_emphasis(content.inlines, base.resolve());
        // Taken before the label is inserted, so the anchor is free of the number: a heading shown
        // as "2.1 Scope" has the anchor "Scope".
        std::string anchor = inlines_to_plain_text(content.inlines);
        if (auto label = heading_label(h, level, ctx))
            content.inlines.insert(content.inlines.begin(), Inline::plain(std::move(*label)));
        blocks.push_back(Block{Block::Heading{static_cast<uint8_t>(level), std::move(content.inlines),
                                              std::move(anchor)}});
    }
    for (auto& block : content.blocks)
        blocks.push_back(std::move(block));
    return {};
}

}  // namespace

Expected<std::vector<Block>> parse_container(const Element& element, Ctx& ctx)
{
    std::vector<Block> blocks;
    // Walks child elements alone, so loose text between blocks is ignored.
    for (const Element* child : element.child_elems())
        TRY(parse_block_elem(*child, ctx, blocks));
    return blocks;
}

// Appends what one element yields, which may be several blocks or none. Elements matched by no
// branch are dropped with their content, unlike in walk_inlines, which descends into those it does
// not know.
Expected<void> parse_block_elem(const Element& element, Ctx& ctx, std::vector<Block>& blocks)
{
    if (element.is(kText, "p")) {
        InlineContent content = TRY(parse_inline_content(element, ctx));
        // Pushed even when it has no inlines, in contrast to an empty heading.
        blocks.push_back(Block{Block::Paragraph{std::move(content.inlines)}});
        for (auto& block : content.blocks)
            blocks.push_back(std::move(block));
    } else if (element.is(kText, "h")) {
        TRY(parse_heading(element, ctx, blocks));
    } else if (element.is(kText, "list")) {
        // A list met here is outermost: depth 0, no inherited style and no enclosing item numbers.
        for (auto& block : TRY(parse_list(element, ctx, 0, std::nullopt, {})))
            blocks.push_back(std::move(block));
    } else if (is_block_container(element)) {
        // Into the blocks around it, not a vector of its own moved there
        // after: a document's sections are most of its body, and the two
        // vectors of its 15,000 paragraphs touched 130 more fresh pages.
        for (const Element* child : element.child_elems())
            TRY(parse_block_elem(*child, ctx, blocks));
    } else if (element.is(kTable, "table")) {
        if (auto table = TRY(table::parse_table(element, ctx)))
            blocks.push_back(std::move(*table));
    }
    return {};
}

Expected<StyleDelta> paragraph_base(const Element& element, const OdfStyles& styles)
{
    // Headings are looked up in the paragraph family too.
    return styles.delta("paragraph", element.attr(kText, "style-name").value_or(""));
}

Expected<InlineContent> parse_inline_content(const Element& element, Ctx& ctx)
{
    const StyleDelta base = TRY(paragraph_base(element, ctx.styles));
    InlineContent out;
    // A run for each child mostly: room for them at once, not grown by
    // doubling through three blocks to one with room to spare.
    out.inlines.reserve(element.children.size());
    TRY(walk_inlines(element, ctx, base, out));
    return out;
}

Expected<void> walk_inlines(const Element& element, Ctx& ctx, StyleDelta emphasis, InlineContent& out)
{
    for (const Node& node : element.children) {
        if (!node.is_element()) {
            // With take_text set, the text is moved out of the node although the tree is passed as
            // const, so the same element must not be walked a second time.
            std::string cleaned = ctx.take_text ? dedevi::text::clean_collapsed(std::move(const_cast<Node&>(node).text))
                                                : dedevi::text::clean_collapsed(node.text);
            if (!cleaned.empty())
                out.inlines.push_back(styled_run(std::move(cleaned), emphasis));
            continue;
        }
        const Element& child = *node.element;
        const bool in_text = child.ns && *child.ns == kText;
        if (in_text && child.name == "s") {
            const uint64_t count = parse_unsigned<uint64_t>(child.attr(kText, "c")).value_or(1);
            // Added directly, without the whitespace collapsing that ordinary text goes through,
            // which is what lets several spaces in a row survive.
            out.inlines.push_back(Inline::plain(std::string(std::min<uint64_t>(count, kMaxSpaces), ' ')));
        } else if (in_text && child.name == "tab") {
            out.inlines.push_back(Inline::plain(" "));
        } else if (in_text && child.name == "line-break") {
            out.inlines.push_back(Inline{Inline::LineBreak{}});
        } else if (in_text && child.name == "span") {
            // Works on a copy, so the emphasis returns to its former value for the siblings after
            // the span.
            StyleDelta inner = emphasis;
            if (auto name = child.attr(kText, "style-name"))
                inner = overlay(emphasis, TRY(ctx.styles.delta("text", *name)));
            TRY(walk_inlines(child, ctx, inner, out));
        } else if (in_text && child.name == "a") {
            TRY(walk_link(child, ctx, emphasis, out));
        } else if (in_text && child.name == "note") {
            TRY(walk_note(child, ctx, out));
        } else if (in_text && (child.name == "bookmark" || child.name == "bookmark-start")) {
            if (auto name = child.attr(kText, "name"))
                out.inlines.push_back(Inline{Inline::Anchor{std::string(*name)}});
        } else if (in_text && (child.name == "tracked-changes" || child.name == "soft-page-break")) {
            continue;
        } else if (child.is(kOffice, "annotation")) {
            continue;
        } else if (child.is(kDraw, "frame")) {
            TRY(walk_frame(child, ctx, out));
        } else {
            // An unknown element is looked through: its text joins the paragraph with the emphasis
            // around it.
            TRY(walk_inlines(child, ctx, emphasis, out));
        }
    }
    return {};
}

Expected<void> walk_frame(const Element& frame, Ctx& ctx, InlineContent& out)
{
    // A text box takes precedence: its blocks stand for the whole frame, and neither alt text nor
    // an image is looked for.
    if (const Element* box = frame.find(kDraw, "text-box")) {
        for (auto& block : TRY(parse_container(*box, ctx)))
            out.blocks.push_back(std::move(block));
        return {};
    }
    std::string alt = trimmed_alt(frame);
    std::optional<ImageSource> source;
    if (const Element* image = frame.first_descendant(kDraw, "image")) {
        const std::string_view href = image->attr(kXlink, "href").value_or("");
        if (uri::is_absolute_uri(href)) {
            source = ImageSource::from_url(std::string(href));
        } else if (!href.empty()) {
            if (auto asset = TRY(package_picture(href, ctx)))
                source = ImageSource::from_asset(*asset);
        }
    }
    // An image whose part is missing or unresolvable stays as its alt text alone; with neither
    // source nor alt text the frame leaves nothing.
    if (source || !alt.empty())
        out.inlines.push_back(Inline{Inline::Image{std::move(alt), std::move(source)}});
    return {};
}

}  // namespace pelunox::dedevi::formats::odf::text
