#pragma once
// Small OpenDocument packages written in memory for the reader tests and
// the fuzz target: the body, the automatic styles of content.xml and the
// common styles of styles.xml given as XML fragments inside their elements.

#include <string>
#include <vector>

#include "dedevi/package_fixtures.hpp"

namespace pelunox::test {

inline constexpr const char* kOdfNs =
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
    "xmlns:presentation=\"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0\" "
    "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
    "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
    "xmlns:xlink=\"http://www.w3.org/1999/xlink\"";

struct OdfParts {
    std::string body;               // inside office:body (office:text and the like included)
    std::string automatic_styles;   // inside office:automatic-styles of content.xml
    std::string styles;             // inside office:styles of styles.xml; no part when empty
    std::string manifest_entries;   // extra manifest:file-entry elements
    bool manifest = true;
    std::vector<ZipEntry> extra;    // pictures and other parts
};

std::string make_odf(const OdfParts& parts);
// A text document: `body` goes inside office:text.
std::string make_odt(std::string_view body, std::string_view automatic_styles = "", std::string_view styles = "");

}  // namespace pelunox::test
