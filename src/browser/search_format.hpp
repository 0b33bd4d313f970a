#pragma once
// The one plain-text listing of search hits shown to the model, and the
// quoted form of the query in its header line.

#include <string>
#include <string_view>
#include <vector>

#include "browser/search_result.hpp"

namespace pelunox::browser {

// The query between double quotes: backslash before '"' and '\'; tab, CR,
// LF and NUL as \t \r \n \0; combining marks (Grapheme_Extend) and
// characters that are not printable as \u{hex}; everything else as itself.
std::string quote_query(std::string_view query);

// "Search results for <quoted query> (engine: <engine>, <n> of <total>):"
// and up to 8 numbered hits (title, URL line, snippet line cut to 180
// characters when not empty), every line ending in "\n".
std::string format_search_results(std::string_view query, std::string_view engine,
                                  const std::vector<SearchResult>& hits);

}  // namespace pelunox::browser
