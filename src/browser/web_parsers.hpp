#pragma once
// The parsers of the plain-web search providers: each takes one response
// body and gives the hits in page order, or nothing when the body holds no
// usable hit (another format, a bot check, every entry rejected). Pages are
// read with fixed regular expressions, never with a document parser.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/search_result.hpp"

namespace pelunox::browser {

using Hits = std::vector<SearchResult>;

std::optional<Hits> parse_tavily(std::string_view body);
std::optional<Hits> parse_bing_rss(std::string_view body);
std::optional<Hits> parse_bing_html(std::string_view body);
std::optional<Hits> parse_ddg_lite(std::string_view body);

// A page fragment as plain text: tags removed, entities decoded twice,
// white space collapsed.
std::string clean_fragment(std::string_view fragment);

}  // namespace pelunox::browser
