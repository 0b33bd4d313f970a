/*
 * Gives the reader's other sources the names they match elements and attributes by, and one rule
 * for reading repeat counts. Namespaces are compared as whole strings, so a URI must match the one
 * in the document character for character, whatever prefix the document binds to it.
 */
#pragma once
// Namespace URIs and log targets of the OpenDocument reader, and the repeat
// counts of its tables.

#include <cstdint>
#include <optional>
#include <string_view>

#include "dedevi/shared/numbers.hpp"

namespace pelunox::dedevi::formats::odf {

inline constexpr std::string_view kOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
inline constexpr std::string_view kStyle = "urn:oasis:names:tc:opendocument:xmlns:style:1.0";
inline constexpr std::string_view kText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
inline constexpr std::string_view kTable = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
inline constexpr std::string_view kDraw = "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0";
inline constexpr std::string_view kPresentation = "urn:oasis:names:tc:opendocument:xmlns:presentation:1.0";
inline constexpr std::string_view kFo = "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0";
inline constexpr std::string_view kSvg = "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0";
inline constexpr std::string_view kManifest = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0";
inline constexpr std::string_view kXlink = "http://www.w3.org/1999/xlink";
// The namespace that the reserved prefix xml is bound to; lists look up xml:id with it.
inline constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";

inline constexpr std::string_view kTextLogTarget = "dedevi::formats::odf::text";
inline constexpr std::string_view kTableLogTarget = "dedevi::formats::odf::table";


// A repeat count: absent, unparsable or 0 gives 1.
inline uint64_t repeat_count(std::optional<std::string_view> text)
{
    auto n = parse_unsigned<uint64_t>(text);
    // Table code computes repeat - 1 on unsigned values, which a 0 would wrap around. Large counts
    // pass through unchanged, so callers must hold them against their budgets.
    return n && *n > 0 ? *n : 1;
}

}  // namespace pelunox::dedevi::formats::odf
