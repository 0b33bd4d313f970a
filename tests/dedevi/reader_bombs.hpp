#pragma once
// Hostile CSV, workbook and PDF inputs built in memory, shared by the
// readers' limit test and the benchmark that times them: a dense range
// (values in A1 and XFD1048576), a file of commas, many short records, a
// shared-string table of millions of entries, and a PDF of many pages.

#include <cstdio>
#include <string>
#include <vector>

#include "dedevi/package_fixtures.hpp"
#include "dedevi/pdf_objects.hpp"

namespace pelunox::test {

inline std::string workbook_with(const std::string& sheet_data, const std::string& shared_strings = {})
{
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const std::string rels_ns = "http://schemas.openxmlformats.org/package/2006/relationships";
    std::vector<ZipEntry> entries = {
        {"_rels/.rels", "<Relationships xmlns=\"" + rels_ns + "\"><Relationship Id=\"rId1\" Type=\"" + rel +
                            "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml", "<workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rel +
                                "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"" + rels_ns + "\"><Relationship Id=\"rId1\" Type=\"" + rel +
             "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + rel +
             "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml", "<worksheet xmlns=\"" + ns + "\"><sheetData>" + sheet_data + "</sheetData></worksheet>", true},
    };
    if (!shared_strings.empty())
        entries.push_back({"xl/sharedStrings.xml", "<sst xmlns=\"" + ns + "\">" + shared_strings + "</sst>", true});
    return make_zip(entries);
}

inline std::string dense_range_bomb()
{
    return workbook_with("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                         "<row r=\"1048576\"><c r=\"XFD1048576\"><v>2</v></c></row>");
}

inline std::string comma_bomb() { return std::string(size_t(100) << 20, ','); }

inline std::string short_records_bomb()
{
    std::string s;
    s.reserve(size_t(64) << 20);
    while (s.size() < (size_t(64) << 20))
        s += "a,b\n";
    return s;
}

// Eight million empty shared strings (40 MB of XML) and one cell using the last.
inline std::string shared_strings_bomb()
{
    std::string sst;
    sst.reserve(size_t(8000000) * 5);
    for (int i = 0; i < 8000000; ++i)
        sst += "<si/>";
    return workbook_with("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>7999999</v></c></row>", sst);
}

// `pages` empty pages sharing one content stream.
inline std::string many_pages_pdf(size_t pages)
{
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "", "<< /Length 0 >>\nstream\n\nendstream"};
    std::string kids;
    for (size_t i = 0; i < pages; ++i) {
        kids += std::to_string(4 + i) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 3 0 R >>");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    return pdf_from_objects(objects);
}

}  // namespace pelunox::test
