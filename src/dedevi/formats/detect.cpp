/*
 * Decides a format from signatures at the start of the bytes, then from the contents of the
 * container they announce. Once from_bytes() has chosen the compound file or the ZIP branch, that
 * branch's answer is final, also when it is nullopt. In a package the tests run from the most
 * explicit statement to the weakest hint: mimetype part, main document relationship, usual part
 * names, manifest, container part. Csv is not among the answers.
 */
#include "dedevi/formats/detect.hpp"

#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "dedevi/package/archive.hpp"
#include "dedevi/package/part_name.hpp"
#include "dedevi/package/relationships.hpp"
#include "dedevi/shared/text.hpp"

namespace pelunox::dedevi::detect {

namespace {

constexpr std::string_view kOfficeDocumentRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr std::string_view kContentTypesNs = "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr std::string_view kManifestNs = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0";

std::optional<Format> from_ole(std::string_view bytes)
{
    auto file = ole::CompoundFile::open(bytes);
    if (!file)
        return std::nullopt;
    // Only names directly under the root count, and the first one recognised decides, in the order
    // root_children() gives them.
    for (const auto& name : file->root_children()) {
        if (text::iequals_ascii(name, "Book") || text::iequals_ascii(name, "Workbook"))
            return Format::Spreadsheet;
        if (text::iequals_ascii(name, "WordDocument"))
            return Format::Doc;
        if (text::iequals_ascii(name, "PowerPoint Document"))
            return Format::Ppt;
    }
    return std::nullopt;
}

// An Override for the part itself beats a Default for its extension. For "word/document.xml" it
// first looks for the part name "/word/document.xml", then for the extension "xml". An Override
// without a content type still lets the Default answer.
std::optional<std::string> content_type_of(Package& package, const std::string& main)
{
    auto types = package.optional_xml_part("[Content_Types].xml");
    if (!types || !*types)
        return std::nullopt;
    const Element& root = **types;
    for (const Element* o : root.descendants(kContentTypesNs, "Override")) {
        auto name = o->attr_any("PartName");
        if (name && text::iequals_ascii(*name, "/" + main)) {
            if (auto ct = o->attr_any("ContentType"))
                return std::string(*ct);
            break;
        }
    }
    size_t dot = main.rfind('.');
    if (dot == std::string::npos)
        return std::nullopt;
    std::string_view ext = std::string_view(main).substr(dot + 1);
    for (const Element* d : root.descendants(kContentTypesNs, "Default")) {
        auto e = d->attr_any("Extension");
        if (e && text::iequals_ascii(*e, ext)) {
            if (auto ct = d->attr_any("ContentType"))
                return std::string(*ct);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<Format> from_main_part(Package& package, const std::string& main)
{
    if (auto ct = content_type_of(package, main)) {
        // Substrings are enough here, so document and template types of one family match alike.
        // "ms-excel" also catches the binary workbook type, which does not contain
        // "spreadsheetml".
        std::string lower = ascii_lower(*ct);
        if (lower.find("wordprocessingml") != std::string::npos)
            return Format::Docx;
        if (lower.find("presentationml") != std::string::npos)
            return Format::Pptx;
        if (lower.find("spreadsheetml") != std::string::npos || lower.find("ms-excel") != std::string::npos)
            return Format::Spreadsheet;
    }
    auto doc = package.optional_xml_part(main);
    if (doc && *doc) {
        // The first child that is an element decides; children of other kinds before it are passed
        // over. An unknown namespace leaves the choice to the folder name below.
        for (const auto& child : (*doc)->children) {
            if (!child.element)
                continue;
            if (auto f = root_element_format(child.element->ns.get()))
                return f;
            break;
        }
    }
    if (main.starts_with("word/"))
        return Format::Docx;
    if (main.starts_with("ppt/"))
        return Format::Pptx;
    if (main.starts_with("xl/"))
        return Format::Spreadsheet;
    return std::nullopt;
}

std::optional<Format> from_zip(std::string_view bytes)
{
    auto opened = Package::open(bytes);
    if (!opened)
        return std::nullopt;
    Package& package = *opened;

    // A mimetype part settles the matter: with an unknown type or invalid UTF-8 the result is
    // nullopt, and the later tests do not run.
    auto mimetype = package.optional_part("mimetype");
    if (mimetype && *mimetype) {
        const std::string& text = ***mimetype;
        if (!text::is_valid_utf8(text))
            return std::nullopt;
        return mimetype_format(unicode_trim(text));
    }

    auto rels = relationships::read_rels(package, "_rels/.rels");
    if (rels) {
        if (auto main_rel = rels->first_of_type(kOfficeDocumentRel)) {
            // Once the target resolves, from_main_part() has the last word. The fixed part names
            // below serve packages whose relationships are unreadable, lack this type or have a
            // target that does not resolve.
            if (auto target = path::resolve("", main_rel->second.target))
                return from_main_part(package, target->part);
        }
    }

    if (package.has_part("word/document.xml"))
        return Format::Docx;
    if (package.has_part("ppt/presentation.xml"))
        return Format::Pptx;
    if (package.has_part("xl/workbook.xml") || package.has_part("xl/workbook.bin"))
        return Format::Spreadsheet;

    auto manifest = package.optional_xml_part("META-INF/manifest.xml");
    if (manifest && *manifest) {
        for (const Element* entry : (*manifest)->descendants(kManifestNs, "file-entry")) {
            auto path = entry->attr(kManifestNs, "full-path");
            // The entry for "/" describes the package as a whole, the others single files in it.
            // If it has no media type, the loop ends and the container test still runs.
            if (!path || *path != "/")
                continue;
            auto type = entry->attr(kManifestNs, "media-type");
            if (!type)
                break;
            return mimetype_format(unicode_trim(*type));
        }
    }
    if (package.has_part("META-INF/container.xml"))
        return Format::Epub;
    return std::nullopt;
}

}  // namespace

std::optional<Format> from_bytes(std::string_view bytes)
{
    if (bytes.size() < 4)
        return std::nullopt;
    // Input of exactly four bytes can match only the ZIP header below. The PDF marker may stand
    // anywhere in the first 1024 bytes, since other data can precede it; the RTF prefix must be at
    // the very start.
    if (bytes.size() > 4) {
        if (bytes.substr(0, std::min<size_t>(bytes.size(), 1024)).find("%PDF-") != std::string_view::npos)
            return Format::Pdf;
        if (bytes.starts_with("{\\rtf"))
            return Format::Rtf;
        if (ole::has_signature(bytes))
            return from_ole(bytes);
    }
    if (!bytes.starts_with(std::string_view("PK\x03\x04", 4)))
        return std::nullopt;
    return from_zip(bytes);
}

std::optional<Format> mimetype_format(std::string_view text)
{
    // The suffix is 9 characters long, so "application/vnd.oasis.opendocument.text-template" is
    // compared as the plain text type and gives Odt.
    if (text.ends_with("-template"))
        text.remove_suffix(9);
    if (text == "application/epub+zip")
        return Format::Epub;
    if (text == "application/vnd.oasis.opendocument.text")
        return Format::Odt;
    if (text == "application/vnd.oasis.opendocument.spreadsheet")
        return Format::Ods;
    if (text == "application/vnd.oasis.opendocument.presentation")
        return Format::Odp;
    return std::nullopt;
}

std::optional<Format> root_element_format(const std::string* ns)
{
    if (!ns)
        return std::nullopt;
    if (*ns == "http://schemas.openxmlformats.org/wordprocessingml/2006/main")
        return Format::Docx;
    if (*ns == "http://schemas.openxmlformats.org/presentationml/2006/main")
        return Format::Pptx;
    if (*ns == "http://schemas.openxmlformats.org/spreadsheetml/2006/main")
        return Format::Spreadsheet;
    return std::nullopt;
}

}  // namespace pelunox::dedevi::detect
