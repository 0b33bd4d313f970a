/*
 * Turns the bytes of a package into a Document. The package relationships lead to the main part,
 * whose own relationships lead to styles, numbering and notes. Styles and numbering are read
 * before the body because the walk needs both. The body and the note parts each get a Ctx with
 * their own path and relationships, but share one set of list counters and one asset sink. An
 * error from a part that cannot be read ends the parse, while absent numbering or notes are passed
 * over.
 */
#include "dedevi/formats/docx/docx.hpp"

#include <fmt/format.h>

#include "core/text/quote.hpp"
#include "dedevi/conversion.hpp"
#include "dedevi/formats/docx/content.hpp"
#include "dedevi/formats/docx/names.hpp"
#include "dedevi/log.hpp"
#include "dedevi/package/archive.hpp"
#include "dedevi/package/part_name.hpp"

namespace pelunox::dedevi::formats::docx {

namespace {

// Where one kind of note is found: the root element of its part, the element of a single note, and
// the prefix for its ids. The prefix keeps footnote 2 (fn2) apart from endnote 2 (en2).
struct NoteSource {
    std::string_view root;
    std::string_view item;
    std::string_view prefix;
    NoteKind kind;
};

// The order must match note_parts in parse, which is read with the same index.
constexpr NoteSource kNoteSources[] = {
    {"footnotes", "footnote", "fn", NoteKind::Footnote},
    {"endnotes", "endnote", "en", NoteKind::Endnote},
};

const Element* top_level(const Element& document, std::string_view local) { return document.find(kW, local); }

// These entries hold the rule or notice set between text and notes, not a note anyone refers to.
// An item without a type is an ordinary note.
bool is_separator_note(const Element& item)
{
    auto type = item.attr(kW, "type");
    return type && (*type == "separator" || *type == "continuationSeparator" || *type == "continuationNotice");
}

}  // namespace

std::string typed_part_path(const Relationships& rels, std::string_view source, std::string_view type,
                            std::string_view fallback)
{
    std::string target(fallback);
    if (auto rel = rels.first_of_type(type))
        target = rel->second.target;
    // The fallback takes the same route as a real target, so it too is resolved relative to
    // source. If even that fails after a bad target, the bare fallback name is returned.
    auto resolved = path::resolve(source, target);
    if (resolved)
        return resolved->part;
    logging::warn(kLogTarget, fmt::format("skipping unresolvable related-part target {}: {}", quoted_literal(target),
                                          resolved.error().display()));
    if (auto fallback_resolved = path::resolve(source, fallback))
        return fallback_resolved->part;
    return std::string(fallback);
}

Expected<Document> parse(std::string_view bytes)
{
    auto opened = Package::open(bytes);
    if (!opened) {
        // Only asked once the package failed to open: if the bytes prove to be an OLE file, its
        // more specific error replaces the general one.
        if (auto probed = archive::probe_ole(bytes))
            return failure(std::move(*probed));
        return failure(std::move(opened.error()));
    }
    Package& package = *opened;

    Relationships package_rels = TRY(relationships::read_rels(package, "_rels/.rels"));
    // Stands when the relationship is absent or its target does not resolve.
    std::string main_part = "word/document.xml";
    if (auto rel = package_rels.first_of_type(kRelOfficeDocument))
        if (auto resolved = path::resolve("", rel->second.target))
            main_part = resolved->part;

    Relationships main_rels = TRY(relationships::read_rels(package, relationships::rels_part_for(main_part)));

    const Styles styles(package, typed_part_path(main_rels, main_part, kRelStyles, "styles.xml"));

    // The numbering instances hold what they need of the part: its tree
    // goes before the document's is built, which then reuses its memory.
    numbering::InstanceTable instances;
    {
        auto numbering_root =
            TRY(package.optional_xml_part(typed_part_path(main_rels, main_part, kRelNumbering, "numbering.xml")));
        // A missing part or an unexpected root leaves instances empty, and parsing goes on.
        if (numbering_root)
            if (const Element* root = top_level(*numbering_root, "numbering"))
                instances = TRY(numbering::parse(*root, styles));
    }

    Element main = TRY(package.required_xml_part(main_part));
    const Element* document = top_level(main, "document");
    const Element* body = document ? document->find(kW, "body") : nullptr;
    // Unlike numbering and notes, the body is required: without it the parse fails instead of
    // giving an empty document.
    if (!body)
        return failure(ConvertError::malformed_part(main_part, "no document body"));

    numbering::Counters counters;
    AssetSink sink;
    // Both paths are worked out here because main_rels is moved into the body's context below and
    // cannot be consulted after that.
    const std::string note_parts[] = {typed_part_path(main_rels, main_part, kRelFootnotes, "footnotes.xml"),
                                      typed_part_path(main_rels, main_part, kRelEndnotes, "endnotes.xml")};

    Document out;
    {
        content::Ctx ctx{main_part, package, std::move(main_rels), styles, instances, counters, sink};
        out.blocks = TRY(content::parse_blocks(*body, ctx));
    }

    for (size_t k = 0; k < std::size(kNoteSources); ++k) {
        const NoteSource& source = kNoteSources[k];
        auto notes_part = TRY(package.optional_xml_part(note_parts[k]));
        if (!notes_part)
            continue;
        const Element* root = top_level(*notes_part, source.root);
        if (!root)
            continue;
        // Relationship ids are local to a part, so links and images in notes must be looked up in
        // the note part's own list, not the main part's.
        Relationships rels = TRY(relationships::read_rels(package, relationships::rels_part_for(note_parts[k])));
        content::Ctx ctx{note_parts[k], package, std::move(rels), styles, instances, counters, sink};
        for (const Element* item : root->find_all(kW, source.item)) {
            if (is_separator_note(*item))
                continue;
            auto id = item->attr(kW, "id");
            // Without an id no reference in the body could point at the note, so it is dropped.
            if (!id)
                continue;
            Note note;
            note.id = std::string(source.prefix) + std::string(*id);
            note.kind = source.kind;
            note.blocks = TRY(content::parse_blocks(*item, ctx));
            out.notes.push_back(std::move(note));
        }
    }
    // Taken only now because the notes add their assets to the same sink as the body.
    out.assets = sink.take();
    // The main part's tree goes with the process in a command.
    conversion::leave_to_exit(main);
    return out;
}

}  // namespace pelunox::dedevi::formats::docx
