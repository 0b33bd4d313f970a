#pragma once
// Hostile OpenDocument spreadsheets of a few hundred bytes of XML that
// would build billions of grid positions if repetition were expanded
// unpaid: an empty nested table in a cell repeated across the columns,
// many sibling tables each just inside the per-table budgets, and a text
// cell repeated over a whole sheet.

#include <string>

#include "dedevi/odf_builders.hpp"

namespace pelunox::test {

inline std::string odf_spreadsheet(const std::string& tables)
{
    OdfParts parts;
    parts.body = "<office:spreadsheet>" + tables + "</office:spreadsheet>";
    return make_odf(parts);
}

inline std::string odf_nested_table_bomb()
{
    const std::string inner =
        "<table:table><table:table-row table:number-rows-repeated=\"3000000\"><table:table-cell><text:p/>"
        "</table:table-cell></table:table-row><table:table-row><table:table-cell><text:p>x</text:p>"
        "</table:table-cell></table:table-row></table:table>";
    return odf_spreadsheet("<table:table><table:table-row table:number-rows-repeated=\"1000000\">"
                           "<table:table-cell table:number-columns-repeated=\"4000000\">" +
                           inner + "</table:table-cell></table:table-row></table:table>");
}

inline std::string odf_sibling_tables_bomb()
{
    const std::string table = "<table:table><table:table-row table:number-rows-repeated=\"3999998\">"
                              "<table:table-cell/></table:table-row><table:table-row><table:table-cell>"
                              "<text:p>x</text:p></table:table-cell></table:table-row></table:table>";
    std::string tables;
    for (int i = 0; i < 1000; ++i)
        tables += table;
    return odf_spreadsheet(tables);
}

inline std::string odf_repeat_bomb()
{
    return odf_spreadsheet("<table:table><table:table-row table:number-rows-repeated=\"1048576\">"
                           "<table:table-cell table:number-columns-repeated=\"1024\"><text:p>text</text:p>"
                           "</table:table-cell></table:table-row></table:table>");
}

}  // namespace pelunox::test
