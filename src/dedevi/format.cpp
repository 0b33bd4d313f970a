/*
 * Finds a format from a file extension through a constant table, and a format's name through a
 * switch. The path lookup cuts off the dot and passes the rest to the extension lookup, which
 * ignores ASCII case. Both give nullopt when nothing fits.
 */
#include "dedevi/format.hpp"

#include <array>
#include <string>
#include <utility>

#include "core/text/ascii.hpp"

namespace pelunox::dedevi {

namespace {

// Names here must be lower case and without a dot, since the lookup lowers only the caller's text:
// an entry "XLSX" would never match.
constexpr std::array<std::pair<std::string_view, Format>, 22> kExtensions{{
    {"doc", Format::Doc},          {"docx", Format::Docx},       {"docm", Format::Docx},
    {"odt", Format::Odt},          {"pdf", Format::Pdf},         {"ppt", Format::Ppt},
    {"pot", Format::Ppt},          {"pps", Format::Ppt},         {"pptx", Format::Pptx},
    {"pptm", Format::Pptx},        {"ppsx", Format::Pptx},       {"ppsm", Format::Pptx},
    {"rtf", Format::Rtf},          {"epub", Format::Epub},       {"xls", Format::Spreadsheet},
    {"xlsx", Format::Spreadsheet}, {"xlsm", Format::Spreadsheet}, {"xlsb", Format::Spreadsheet},
    {"ods", Format::Ods},          {"odp", Format::Odp},         {"csv", Format::Csv},
    {"", Format::Csv},  // sentinel, never matched: empty extensions return early
}};

}  // namespace

std::optional<Format> format_from_extension(std::string_view extension)
{
    if (extension.empty())
        return std::nullopt;
    std::string lower = ascii_lower(extension);
    for (const auto& [name, format] : kExtensions)
        if (!name.empty() && name == lower)
            return format;
    return std::nullopt;
}

std::optional<Format> format_from_path(const std::filesystem::path& path)
{
    std::string ext = path.extension().string();
    // extension() keeps the dot: "a.b.PPTM" gives ".PPTM", "report." gives "." and "report"
    // nothing. The check also keeps substr(1) from throwing on an empty string.
    if (ext.size() < 2)
        return std::nullopt;
    return format_from_extension(std::string_view(ext).substr(1));
}

// The views point at string literals, so they stay valid for the whole run.
std::string_view format_name(Format format)
{
    switch (format) {
    case Format::Doc: return "Doc";
    case Format::Docx: return "Docx";
    case Format::Odt: return "Odt";
    case Format::Pdf: return "Pdf";
    case Format::Ppt: return "Ppt";
    case Format::Pptx: return "Pptx";
    case Format::Rtf: return "Rtf";
    case Format::Epub: return "Epub";
    case Format::Spreadsheet: return "Spreadsheet";
    case Format::Ods: return "Ods";
    case Format::Odp: return "Odp";
    case Format::Csv: return "Csv";
    }
    return "?";
}

}  // namespace pelunox::dedevi
