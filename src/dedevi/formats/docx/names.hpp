/*
 * Holds the exact strings by which the docx reader matches namespaces and package relationships,
 * and the targets under which it logs.
 */
#pragma once
// Namespace URIs and relationship types of WordprocessingML packages; the
// reader's attribute numbers are read by parse_unsigned (shared/numbers).

#include <optional>
#include <string_view>

#include "dedevi/shared/numbers.hpp"

namespace pelunox::dedevi::formats::docx {

// Elements are matched by this URI and not by the "w" prefix, which a document is free to choose.
inline constexpr std::string_view kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
// Qualifies the "id" attribute that ties a hyperlink to its relationship. The relationship types
// below begin with the same text but are compared as whole strings, so the two are not
// interchangeable.
inline constexpr std::string_view kR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kWp = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
inline constexpr std::string_view kPic = "http://schemas.openxmlformats.org/drawingml/2006/picture";
inline constexpr std::string_view kVml = "urn:schemas-microsoft-com:vml";
inline constexpr std::string_view kOffice = "urn:schemas-microsoft-com:office:office";
// Declaring a namespace here is not enough for markup alternatives: understood_namespaces() must
// list it as well.
inline constexpr std::string_view kWps = "http://schemas.microsoft.com/office/word/2010/wordprocessingShape";
inline constexpr std::string_view kWpg = "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup";
// XML binds the "xml" prefix to this URI without a declaration; the text walk needs it for
// "space".
inline constexpr std::string_view kXml = "http://www.w3.org/XML/1998/namespace";

inline constexpr std::string_view kRelOfficeDocument =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr std::string_view kRelStyles = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr std::string_view kRelNumbering =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering";
inline constexpr std::string_view kRelFootnotes =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes";
inline constexpr std::string_view kRelEndnotes =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/endnotes";

inline constexpr std::string_view kLogTarget = "dedevi::formats::docx";
inline constexpr std::string_view kContentLogTarget = "dedevi::formats::docx::content";
inline constexpr std::string_view kNumberingLogTarget = "dedevi::formats::docx::numbering";


}  // namespace pelunox::dedevi::formats::docx
