#pragma once
// The document formats the converter reads and how a file extension names
// one. Absence of a format is std::nullopt, never a variant of its own.

#include <filesystem>
#include <optional>
#include <string_view>

namespace pelunox::dedevi {

enum class Format { Doc, Docx, Odt, Pdf, Ppt, Pptx, Rtf, Epub, Spreadsheet, Ods, Odp, Csv };

// "docx", "XLSB", ...: ASCII case ignored, no dot.
std::optional<Format> format_from_extension(std::string_view extension);
// The extension of the final file name ("a.b.PPTM" -> Pptx; ".docx" has none).
std::optional<Format> format_from_path(const std::filesystem::path& path);
std::string_view format_name(Format format);

}  // namespace pelunox::dedevi
