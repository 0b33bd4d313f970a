#pragma once
// A Word document of many short paragraphs: a few hundred KB of package
// whose conversion builds some hundreds of MiB (the XML tree and the
// model of every paragraph) for a few MB of text. The manager's tests and
// benchmarks open several at once.

#include <string>

#include "dedevi/package_fixtures.hpp"

namespace pelunox::test {

// Paragraph i reads "Line i of many.", each in one run.
inline std::string many_paragraphs_docx(int paragraphs)
{
    const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    std::string body;
    body.reserve(size_t(paragraphs) * 64 + 512);
    body += "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" xmlns:r=\"" + rel_ns +
            "\"><w:body>";
    for (int i = 0; i < paragraphs; ++i) {
        body += "<w:p><w:r><w:t>Line ";
        body += std::to_string(i);
        body += " of many.</w:t></w:r></w:p>";
    }
    body += "</w:body></w:document>";
    return make_zip(
        {{"[Content_Types].xml",
          "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Override "
          "PartName=\"/word/document.xml\" ContentType=\"application/"
          "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
         {"_rels/.rels",
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
          "Id=\"rId1\" Type=\"" +
              rel_ns + "/officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
         {"word/document.xml", body, true}});
}

}  // namespace pelunox::test
