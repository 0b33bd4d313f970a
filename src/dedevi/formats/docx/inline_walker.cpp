// The inline walk of a Word paragraph: runs, hyperlinks, bookmarks, note
// references and the stack of complex fields.

#include "dedevi/formats/docx/content.hpp"
#include "dedevi/formats/docx/names.hpp"
#include "dedevi/shared/text.hpp"

namespace pelunox::dedevi::formats::docx::content {

namespace {

// An element without a namespace counts as foreign, so a bare "r" or "t" is skipped and not
// matched by its local name.
bool in_w(const Element& e) { return e.ns && *e.ns == kW; }

// The result is a view into the argument, so the string behind it must outlive the result; blank
// input gives an empty view.
std::string_view trim_xml_space(std::string_view s)
{
    while (!s.empty() && text::is_xml_space(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && text::is_xml_space(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

Inline emphasised(std::string text, const Emphasis& e)
{
    Inline::Text t{std::move(text)};
    t.bold = e.bold;
    t.italic = e.italic;
    t.strike = e.strike;
    return Inline{std::move(t)};
}

// An explicit Off is a decision of its own and beats an inherited true; falling back on "not On"
// would make bold impossible to switch off in a run.
bool choose(OnOff value, bool inherited) { return value == OnOff::Absent ? inherited : value == OnOff::On; }

}  // namespace

// Combines three layers: the paragraph's base, the run's character style and the run's own
// properties. With a bold base and a bold character style the toggles cancel to not bold; a direct
// "b" that is on then makes the run bold again, since direct settings replace the result and do
// not toggle it.
Expected<Emphasis> InlineWalker::run_emphasis(const Element& run) const
{
    const Element* rpr = run.find(kW, "rPr");
    if (!rpr)
        return base_;
    Emphasis style;
    if (const Element* rstyle = rpr->find(kW, "rStyle"))
        if (auto id = rstyle->attr(kW, "val"))
            style = TRY(ctx_.styles.run_toggles(*id));
    const Emphasis inherited = base_ ^ style;
    return Emphasis{choose(styles::on_off(*rpr, "b"), inherited.bold), choose(styles::on_off(*rpr, "i"), inherited.italic),
                    choose(styles::strike_of(*rpr), inherited.strike)};
}

Expected<void> InlineWalker::walk(const Element& element)
{
    for (const Element* child : element.child_elems()) {
        if (child->is(xml::kMarkupCompatibility, "AlternateContent")) {
            if (const Element* branch = mc::alternate_branch(*child, understood_namespaces()))
                TRY(walk(*branch));
            // A single branch stands for the whole element; walking the choices and the fallback
            // together would repeat the same content.
            continue;
        }
        if (!in_w(*child))
            continue;
        const std::string_view name = child->name;
        if (name == "r") {
            TRY(walk_run_content(*child, TRY(run_emphasis(*child))));
        } else if (name == "sdt") {
            if (const Element* content = child->find(kW, "sdtContent"))
                TRY(walk(*content));
        } else if (name == "ins" || name == "bdo" || name == "dir" || name == "moveTo" || name == "smartTag" ||
                   name == "customXml") {
            // These wrappers are transparent. Containers not named in this chain, such as "del"
            // and "moveFrom", are skipped with everything in them, so deleted text and the old
            // place of moved text stay out of the result.
            TRY(walk(*child));
        } else if (name == "hyperlink") {
            TRY(walk_hyperlink(*child));
        } else if (name == "fldSimple") {
            TRY(walk_simple_field(*child));
        } else if (name == "bookmarkStart") {
            auto bookmark = child->attr(kW, "name");
            // Word itself keeps "_GoBack" for the last editing position, so it is not an anchor of
            // the document.
            if (bookmark && *bookmark != "_GoBack")
                push(Inline{Inline::Anchor{std::string(*bookmark)}});
        }
    }
    return {};
}

Expected<void> InlineWalker::walk_run_content(const Element& run, Emphasis emphasis)
{
    for (const Element* child : run.child_elems()) {
        if (child->is(xml::kMarkupCompatibility, "AlternateContent")) {
            if (const Element* branch = mc::alternate_branch(*child, understood_namespaces()))
                TRY(walk_run_content(*branch, emphasis));
            continue;
        }
        if (!in_w(*child))
            continue;
        const std::string_view name = child->name;
        if (name == "t") {
            std::string raw = child->text();
            auto space = child->attr_qualified(kXml, "space");
            // Without xml:space="preserve", spaces at the ends of a text element are not content:
            // " a " gives "a". The trimmed view points into raw, which therefore has to stay alive
            // through this call.
            std::string cleaned = text::clean_text(space && *space == "preserve" ? std::string_view(raw)
                                                                                : trim_xml_space(raw));
            if (!cleaned.empty())
                push(emphasised(std::move(cleaned), emphasis));
        } else if (name == "br" || name == "cr") {
            push(Inline{Inline::LineBreak{}});
        } else if (name == "tab" || name == "ptab") {
            push(Inline::plain(" "));
        } else if (name == "drawing" || name == "pict" || name == "object") {
            TRY(walk_drawing(*child));
        } else if (name == "fldChar") {
            field_char(*child);
        } else if (name == "instrText") {
            // Word may split one instruction over several runs, so the parts are joined in the
            // innermost open frame. Instruction text outside a field is dropped.
            if (!fields_.empty())
                fields_.back().instruction += child->text();
        } else if (name == "footnoteReference" || name == "endnoteReference") {
            // Footnotes and endnotes are numbered apart, so the prefix keeps their ids from
            // colliding: footnote 2 becomes "fn2" and endnote 2 "en2".
            if (auto id = child->attr(kW, "id"))
                push(Inline{Inline::NoteRef{(name == "footnoteReference" ? "fn" : "en") + std::string(*id)}});
        }
    }
    return {};
}

// Begin, separate and end marks may sit in different runs, so the open fields live in the walker
// and not in one call. Stray separate and end marks are ignored.
void InlineWalker::field_char(const Element& fld)
{
    auto type = fld.attr(kW, "fldCharType");
    if (!type)
        return;
    if (*type == "begin") {
        fields_.emplace_back();
    } else if (*type == "separate") {
        if (!fields_.empty())
            fields_.back().separated = true;
    } else if (*type == "end") {
        if (fields_.empty())
            return;
        // The frame has to leave the stack before its result is pushed. push writes to the
        // innermost open field, so the result would otherwise land in the very frame being closed
        // and be lost with it.
        FieldFrame frame = std::move(fields_.back());
        fields_.pop_back();
        push_field_result(frame.instruction, std::move(frame.result));
    }
}

Expected<void> InlineWalker::walk_hyperlink(const Element& link)
{
    std::optional<LinkTarget> target;
    if (auto id = link.attr_qualified(kR, "id"))
        if (const Relationship* rel = ctx_.rels.get(*id))
            target = fields::classify_rel_target(rel->external, rel->target);
    // The anchor is a fallback, used when there is no relationship id or the id is not found.
    if (!target)
        if (auto anchor = link.attr(kW, "anchor"))
            target = LinkTarget::internal(std::string(*anchor));
    // A separate walker collects the link's content, with a field stack of its own, so the inlines
    // can be wrapped as one unit before they reach this walker.
    InlineWalker inner(ctx_, base_);
    TRY(inner.walk(link));
    auto [inlines, blocks] = split_pieces(std::move(inner).finish());
    if (target) {
        push(Inline{Inline::Link{std::move(*target), std::move(inlines)}});
    } else {
        // A link that leads nowhere keeps its text as ordinary inlines.
        for (auto& i : inlines)
            push(std::move(i));
    }
    // Blocks cannot sit inside the link, so they follow it, wherever they stood in its content.
    push_blocks(std::move(blocks));
    return {};
}

Expected<void> InlineWalker::walk_simple_field(const Element& field)
{
    std::string instruction(field.attr(kW, "instr").value_or(""));
    InlineWalker inner(ctx_, base_);
    TRY(inner.walk(field));
    auto [inlines, blocks] = split_pieces(std::move(inner).finish());
    push_field_result(instruction, std::move(inlines));
    push_blocks(std::move(blocks));
    return {};
}

// Routes each inline by the innermost open field: to the paragraph when none is open, to the
// field's result after its separate mark, and nowhere before it. A nested field inside an outer
// instruction therefore adds nothing to the visible text.
void InlineWalker::push(Inline inline_)
{
    if (fields_.empty()) {
        pending_.push_back(std::move(inline_));
        return;
    }
    if (fields_.back().separated)
        fields_.back().result.push_back(std::move(inline_));
}

void InlineWalker::push_field_result(std::string_view instruction, std::vector<Inline> result)
{
    for (auto& i : fields::field_result(instruction, std::move(result)))
        push(std::move(i));
}

void InlineWalker::close_pending()
{
    // An empty run of inlines makes no piece, so two blocks in a row do not get an empty paragraph
    // between them.
    if (!pending_.empty())
        pieces_.push_back(Piece{std::move(pending_)});
    pending_.clear();
}

void InlineWalker::push_blocks(std::vector<Block> blocks)
{
    if (blocks.empty())
        return;
    // The inlines gathered so far must be closed first, or they would end up after blocks that
    // follow them. Blocks bypass the field stack, so they come ahead of the result of a field that
    // is still open.
    close_pending();
    pieces_.push_back(Piece{std::move(blocks)});
}

std::vector<Piece> InlineWalker::finish() &&
{
    // Fields left open at the end of the content still give up the results they gathered,
    // innermost first, so each passes into its enclosing field and on to the paragraph. Their
    // instructions are not applied. This must precede the last close_pending, which would
    // otherwise miss that text.
    while (!fields_.empty()) {
        FieldFrame frame = std::move(fields_.back());
        fields_.pop_back();
        for (auto& i : frame.result)
            push(std::move(i));
    }
    close_pending();
    return std::move(pieces_);
}

}  // namespace pelunox::dedevi::formats::docx::content
