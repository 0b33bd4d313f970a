// The runs, fields, breaks and hyperlinks of one slide paragraph.

#include "dedevi/formats/pptx/shapes.hpp"
#include "dedevi/package/part_name.hpp"
#include "dedevi/shared/fields.hpp"
#include "dedevi/shared/text.hpp"

namespace pelunox::dedevi::formats::pptx {

namespace {

// No hlinkClick, no id or an unknown relationship means no link, and the caller then emits the run
// as plain text.
std::optional<LinkTarget> hyperlink_of(const Element& rpr, const SlideCtx& ctx)
{
    const Element* click = rpr.find(kA, "hlinkClick");
    auto id = click ? click->attr_qualified(kR, "id") : std::nullopt;
    const Relationship* rel = id ? ctx.rels.get(*id) : nullptr;
    if (!rel)
        return std::nullopt;
    if (rel->external)
        return fields::classify_rel_target(true, rel->target);
    // Anchors are keyed by resolved part name, so the target is first resolved against the current
    // part. A hit links to the slide's anchor; any other internal target is classified from its
    // unresolved text.
    if (auto resolved = path::resolve(ctx.part, rel->target))
        if (auto anchor = ctx.anchors.find(resolved->part); anchor != ctx.anchors.end())
            return LinkTarget::internal(anchor->second);
    return fields::classify_rel_target(false, rel->target);
}

}  // namespace

// `base` holds the flags the paragraph already inherits, and each run receives final values rather
// than differences from it.
std::vector<Inline> parse_para_inlines(const Element& paragraph, const SlideCtx& ctx, StyleDelta::Flags base)
{
    std::vector<Inline> out;
    for (const Element* child : paragraph.child_elems()) {
        if (!child->ns || *child->ns != kA)
            continue;
        if (child->name == "br") {
            out.push_back(Inline{Inline::LineBreak{}});
            continue;
        }
        if (child->name != "r" && child->name != "fld")
            continue;
        const Element* t = child->find(kA, "t");
        std::string cleaned = text::clean_text(t ? t->text() : std::string());
        // A run left empty by cleaning is dropped before its properties are read, so a hyperlink
        // on it disappears as well.
        if (cleaned.empty())
            continue;
        Inline::Text run{std::move(cleaned)};
        run.bold = base.bold;
        run.italic = base.italic;
        run.strike = base.strike;
        run.code = base.code;
        const Element* rpr = child->find(kA, "rPr");
        if (!rpr) {
            out.push_back(Inline{std::move(run)});
            continue;
        }
        const TextProps delta = cascade::rpr_delta(*rpr);
        // An explicit off in the run beats the base: bold text with b="0" becomes not bold, while
        // an absent b keeps it. rpr_delta never sets code, so that flag stays as the base gave it.
        run.bold = delta.bold.value_or(base.bold);
        run.italic = delta.italic.value_or(base.italic);
        run.strike = delta.strike.value_or(base.strike);
        if (auto target = hyperlink_of(*rpr, ctx))
            out.push_back(Inline{Inline::Link{std::move(*target), {Inline{std::move(run)}}}});
        else
            out.push_back(Inline{std::move(run)});
    }
    return out;
}

}  // namespace pelunox::dedevi::formats::pptx
