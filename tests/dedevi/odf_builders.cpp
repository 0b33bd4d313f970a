/*
 * Assembles OpenDocument packages from XML fragments. make_odt wraps its body in office:text and
 * passes the parts to make_odf, which puts the fragments inside their enclosing elements and hands
 * the entries to make_zip. Fragments are pasted unescaped, so callers write markup and entities
 * themselves.
 */
#include "dedevi/odf_builders.hpp"

namespace pelunox::test {

std::string make_odf(const OdfParts& parts)
{
    const std::string ns = kOdfNs;
    std::vector<ZipEntry> entries;
    // The package format wants mimetype as the first entry. The text document type stands here
    // whatever the body holds, a spreadsheet included.
    entries.push_back({"mimetype", "application/vnd.oasis.opendocument.text"});
    if (parts.manifest)
        entries.push_back(
            {"META-INF/manifest.xml",
             "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
             "<manifest:file-entry manifest:full-path=\"/\" "
             "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>"
             "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>" +
                 parts.manifest_entries + "</manifest:manifest>"});
    entries.push_back({"content.xml", "<office:document-content " + ns + "><office:automatic-styles>" +
                                          parts.automatic_styles + "</office:automatic-styles><office:body>" +
                                          parts.body + "</office:body></office:document-content>",
                       true});
    // An empty string leaves the whole part out, which is a different input from a styles.xml with
    // an empty office:styles.
    if (!parts.styles.empty())
        entries.push_back({"styles.xml", "<office:document-styles " + ns + "><office:styles>" + parts.styles +
                                             "</office:styles></office:document-styles>",
                           true});
    // Extra parts follow the built ones in the order given; names are not compared with those
    // already added.
    for (const auto& e : parts.extra)
        entries.push_back(e);
    return make_zip(entries);
}

std::string make_odt(std::string_view body, std::string_view automatic_styles, std::string_view styles)
{
    OdfParts parts;
    parts.body = "<office:text>" + std::string(body) + "</office:text>";
    parts.automatic_styles = std::string(automatic_styles);
    parts.styles = std::string(styles);
    return make_odf(parts);
}

}  // namespace pelunox::test
