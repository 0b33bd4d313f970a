#pragma once
// Small or legal files that expand into more than a conversion may build:
// the large-input tests convert them in a child, the manager's test as
// document tabs, and dedevi_bombs writes them for the benchmarks.

#include <string>

#include "dedevi/package_fixtures.hpp"

namespace pelunox::test {

// 470 bytes: one cell repeated 3900000 times, within the repeat budget;
// built whole it held about 250 bytes of model for each byte of text, so its
// first rows are shown with a note.
inline std::string repeated_cell_ods()
{
    const std::string content =
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:spreadsheet>"
        "<table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"3900\">"
        "<table:table-cell table:number-columns-repeated=\"1000\" office:value-type=\"string\"><text:p>x</text:p>"
        "</table:table-cell></table:table-row></table:table></office:spreadsheet></office:body></"
        "office:document-content>";
    return make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content, true}});
}

// A legal RTF file just under the input limit, all one paragraph.
inline std::string one_paragraph_rtf()
{
    std::string s = "{\\rtf1\\ansi ";
    const size_t size = 510 * size_t(1000000);
    s.reserve(size + 1);
    while (s.size() < size - 8)
        s += "word ";
    s += "}";
    return s;
}

// 300 sheets whose relationships all name one sheet part of 130,000 cells.
inline std::string shared_sheet_xlsx()
{
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    std::string workbook = "<workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rel_ns + "\"><sheets>";
    std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (int i = 1; i <= 300; ++i) {
        const std::string n = std::to_string(i);
        workbook += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels +=
            "<Relationship Id=\"rId" + n + "\" Type=\"" + rel_ns + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>";
    }
    workbook += "</sheets></workbook>";
    rels += "</Relationships>";
    std::string sheet = "<worksheet xmlns=\"" + ns + "\"><sheetData>";
    for (int r = 1; r <= 13000; ++r) {
        sheet += "<row r=\"" + std::to_string(r) + "\">";
        for (int c = 0; c < 10; ++c)
            sheet += "<c><v>" + std::to_string(r * 10 + c) + "</v></c>";
        sheet += "</row>";
    }
    sheet += "</sheetData></worksheet>";
    return make_zip(
        {{"[Content_Types].xml",
          "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Override "
          "PartName=\"/xl/workbook.xml\" ContentType=\"application/"
          "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/></Types>"},
         {"_rels/.rels",
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
          "Id=\"rId1\" Type=\"" +
              rel_ns + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
         {"xl/workbook.xml", workbook},
         {"xl/_rels/workbook.xml.rels", rels},
         {"xl/worksheets/sheet1.xml", sheet, true}});
}

}  // namespace pelunox::test
