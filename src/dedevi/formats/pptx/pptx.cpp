/*
 * Converts a presentation package into one Document of blocks and assets. parse opens the package,
 * lists the slides, then gathers anchors and slide links before any slide is converted, because an
 * earlier slide must know whether a later one links to it. For each slide it finds the layout and
 * master through layout_for and load_master, hands the shape tree to parse_shapes and appends the
 * notes as a quote. Layouts and masters are cached for the run. A slide without a usable part or
 * tree is skipped, but the conversion fails if no slide remains.
 */
#include "dedevi/formats/pptx/pptx.hpp"

#include <fmt/format.h>
#include <unordered_set>

#include "dedevi/log.hpp"
#include "dedevi/package/part_name.hpp"

namespace pelunox::dedevi::formats::pptx {

namespace {

constexpr std::string_view kRelTypes = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

std::string rel_type(std::string_view last) { return std::string(kRelTypes) + std::string(last); }

// Null if any step of sld, cSld, spTree is missing; parse then skips the slide.
const Element* shape_tree_of(const Element& document)
{
    const Element* sld = document.find(kP, "sld");
    const Element* csld = sld ? sld->find(kP, "cSld") : nullptr;
    return csld ? csld->find(kP, "spTree") : nullptr;
}

// Drops the date, header, footer, slide image and slide number of a notes page. A shape without a
// placeholder is kept, and an untyped placeholder counts as body and is kept too.
bool is_notes_chrome(const Element& shape)
{
    const Element* ph = shape.first_descendant(kP, "ph");
    if (!ph)
        return false;
    const std::string_view type = ph->attr(kP, "type").value_or("body");
    return type == "dt" || type == "hdr" || type == "ftr" || type == "sldImg" || type == "sldNum";
}

// Both maps are keyed by part path. Pointers to their entries are handed out while more entries
// are added; unordered_map keeps element addresses through a rehash, which a vector or flat map
// would not.
struct Caches {
    std::unordered_map<std::string, LayoutInfo> layouts;
    std::unordered_map<std::string, MasterInfo> masters;
};

// The result points into `caches` and must not outlive it. A layout whose part is absent still
// gets an entry, without placeholders, and its relationships are still read for the master.
Expected<const LayoutInfo*> layout_for(Package& package, const std::string& path, Caches& caches)
{
    if (auto it = caches.layouts.find(path); it != caches.layouts.end())
        return &it->second;
    LayoutInfo info;
    if (auto layout = TRY(package.optional_xml_part(path)))
        if (const Element* tree = layout->first_descendant(kP, "spTree"))
            info.placeholders = cascade::collect_placeholders(*tree);
    Relationships rels = TRY(relationships::read_rels(package, relationships::rels_part_for(path)));
    info.master = rel_target_of_type(rels, path, rel_type("slideMaster"));
    // Layouts that share a master load it once. The path is stored even if the master turns out
    // empty, so an absent part is not looked up again.
    if (info.master && !caches.masters.contains(*info.master))
        caches.masters.emplace(*info.master, TRY(load_master(package, *info.master)));
    return &caches.layouts.emplace(path, std::move(info)).first->second;
}

}  // namespace

std::optional<std::string> rel_target_of_type(const Relationships& rels, std::string_view source, std::string_view type)
{
    auto rel = rels.first_of_type(type);
    if (!rel)
        return std::nullopt;
    auto resolved = path::resolve(source, rel->second.target);
    if (!resolved)
        return std::nullopt;
    return resolved->part;
}

// An absent part gives an empty MasterInfo instead of a failure; its unset levels then leave the
// presentation defaults unchanged in the cascade.
Expected<MasterInfo> load_master(Package& package, std::string_view path)
{
    MasterInfo info;
    auto master = TRY(package.optional_xml_part(path));
    if (!master)
        return info;
    if (const Element* styles = master->first_descendant(kP, "txStyles")) {
        info.title_style = cascade::parse_level_styles(styles->find(kP, "titleStyle"));
        info.body_style = cascade::parse_level_styles(styles->find(kP, "bodyStyle"));
        info.other_style = cascade::parse_level_styles(styles->find(kP, "otherStyle"));
    }
    if (const Element* tree = master->first_descendant(kP, "spTree"))
        info.placeholders = cascade::collect_placeholders(*tree);
    return info;
}

Expected<Document> parse(std::string_view bytes)
{
    auto opened = Package::open(bytes);
    if (!opened) {
        // Bytes that are no package may still be an OLE container; if the probe recognises
        // something, its error is returned in place of the package error.
        if (auto probed = archive::probe_ole(bytes))
            return failure(std::move(*probed));
        return failure(std::move(opened.error()));
    }
    Package& package = *opened;

    Relationships package_rels = TRY(relationships::read_rels(package, "_rels/.rels"));
    std::string presentation_path =
        rel_target_of_type(package_rels, "", rel_type("officeDocument")).value_or("ppt/presentation.xml");
    const Element presentation = TRY(package.required_xml_part(presentation_path));
    Relationships presentation_rels =
        TRY(relationships::read_rels(package, relationships::rels_part_for(presentation_path)));
    const LevelStyle defaults = cascade::parse_level_styles(presentation.first_descendant(kP, "defaultTextStyle"));

    std::vector<std::string> slides;
    if (const Element* list = presentation.first_descendant(kP, "sldIdLst"))
        for (const Element* id : list->find_all(kP, "sldId")) {
            auto rid = id->attr_qualified(kR, "id");
            auto target = rid ? presentation_rels.internal_target(*rid) : std::nullopt;
            // Entries without a resolvable internal target are dropped here, so slide numbers in
            // the anchors count only the slides kept.
            if (!target)
                continue;
            if (auto resolved = path::resolve(presentation_path, *target))
                slides.push_back(resolved->part);
        }
    if (slides.empty())
        return failure(ConvertError::malformed_part(presentation_path, "presentation has no slide list"));

    std::unordered_map<std::string, std::string> anchors;
    // A part listed twice takes its last position: for slides a, b, a the anchor of a is "slide-3"
    // and that of b is "slide-2".
    for (size_t i = 0; i < slides.size(); ++i)
        anchors.insert_or_assign(slides[i], fmt::format("slide-{}", i + 1));

    // Stays index-aligned with `slides`; it serves both the link scan below and the conversion
    // loop.
    std::vector<Relationships> slide_rels;
    for (const auto& slide : slides)
        slide_rels.push_back(TRY(relationships::read_rels(package, relationships::rels_part_for(slide))));

    std::unordered_set<std::string> link_targets;
    const std::string slide_type = rel_type("slide");
    // Only slides that some slide links to get an anchor block. Targets outside the slide list are
    // ignored, since nothing would be emitted for them.
    for (size_t i = 0; i < slides.size(); ++i)
        for (const auto& [id, rel] : slide_rels[i].iter()) {
            if (rel.external || rel.rel_type != slide_type)
                continue;
            if (auto resolved = path::resolve(slides[i], rel.target); resolved && anchors.contains(resolved->part))
                link_targets.insert(resolved->part);
        }

    Caches caches;
    AssetSink sink;
    uint64_t list_counter = 0;
    size_t skipped = 0;
    std::vector<Block> blocks;
    for (size_t i = 0; i < slides.size(); ++i) {
        const std::string& slide_path = slides[i];
        auto slide = TRY(package.optional_xml_part(slide_path));
        if (!slide) {
            logging::warn(kLogTarget, fmt::format("skipping unusable slide {}", slide_path));
            ++skipped;
            continue;
        }
        const Element* tree = shape_tree_of(*slide);
        if (!tree) {
            logging::warn(kLogTarget, fmt::format("skipping slide {}: no shape tree", slide_path));
            ++skipped;
            continue;
        }
        const LayoutInfo* layout = nullptr;
        const MasterInfo* master = nullptr;
        // Without a layout relationship both pointers stay null, and base_props then leaves those
        // layers out of the cascade.
        if (auto layout_path = rel_target_of_type(slide_rels[i], slide_path, rel_type("slideLayout"))) {
            layout = TRY(layout_for(package, *layout_path, caches));
            if (layout->master)
                if (auto m = caches.masters.find(*layout->master); m != caches.masters.end())
                    master = &m->second;
        }
        SlideCtx ctx{package, slide_rels[i], slide_path, sink, defaults, list_counter, anchors, layout, master};
        // The anchor goes in ahead of the shapes, so that a link lands at the start of the slide.
        if (link_targets.contains(slide_path))
            blocks.push_back(Block{Block::Paragraph{{Inline{Inline::Anchor{anchors.at(slide_path)}}}}});
        TRY(parse_shapes(*tree, ctx, blocks));

        auto notes_path = rel_target_of_type(slide_rels[i], slide_path, rel_type("notesSlide"));
        if (!notes_path)
            continue;
        auto notes = TRY(package.optional_xml_part(*notes_path));
        if (!notes)
            continue;
        Relationships notes_rels = TRY(relationships::read_rels(package, relationships::rels_part_for(*notes_path)));
        // Notes use their own relationships and part path, because ids in the notes are only valid
        // there. Null layout and master leave the presentation defaults and the local styles as
        // the only layers.
        SlideCtx notes_ctx{package, notes_rels, *notes_path, sink, defaults, list_counter, anchors, nullptr, nullptr};
        std::vector<Block> notes_blocks;
        for (const Element* shape : notes->descendants(kP, "sp")) {
            if (is_notes_chrome(*shape))
                continue;
            if (const Element* body = shape->find(kP, "txBody"))
                TRY(parse_text_body(*body, notes_ctx, std::nullopt, notes_blocks));
        }
        // Notes are gathered apart so that a page with only empty text leaves no empty quote.
        if (!notes_blocks.empty())
            blocks.push_back(Block{Block::Quote{std::move(notes_blocks)}});
    }
    // The slide list is known to be non-empty here, so equality means that nothing was read; fewer
    // skipped slides are tolerated.
    if (skipped == slides.size())
        return failure(ConvertError::malformed("no slide in the presentation could be read"));
    Document out;
    out.blocks = std::move(blocks);
    out.assets = sink.take();
    return out;
}

}  // namespace pelunox::dedevi::formats::pptx
