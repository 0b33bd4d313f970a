/*
 * Writes search hits as a numbered plain-text list under a header that quotes the query, escaping
 * characters that would not show clearly.
 */
#include "browser/search_format.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "core/text/quote.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::browser {

namespace {

// Control, format, surrogate, private-use and unassigned characters and
// every separator but the plain space are not printable.
bool printable(char32_t c)
{
    if (c == U' ')
        return true;
    // Works by Unicode general category. The plain space is let through above because its
    // category, space separator, is refused here.
    switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return false;
    default:
        return true;
    }
}

}  // namespace

std::string quote_query(std::string_view query)
{
    return quoted_literal(query, {.escaped = [](char32_t c) {
                              // Tested apart from printable(), which accepts combining marks:
                              // U+0301 is a nonspacing mark, yet has to be escaped.
                              return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND) ||
                                     !printable(c);
                          }});
}

std::string format_search_results(std::string_view query, std::string_view engine,
                                  const std::vector<SearchResult>& hits)
{
    constexpr size_t kShown = 8;
    constexpr size_t kSnippetChars = 180;
    // With 12 hits the header says "8 of 12" and the list runs from 1 to 8.
    size_t shown = std::min(hits.size(), kShown);
    std::string out =
        fmt::format("Search results for {} (engine: {}, {} of {}):\n", quote_query(query), engine, shown, hits.size());
    for (size_t i = 0; i < shown; ++i) {
        const SearchResult& hit = hits[i];
        out += fmt::format("{}. {}\n   URL: {}\n", i + 1, hit.title, hit.url);
        // Cut by characters, not bytes, so a multi-byte character is not split.
        if (!hit.snippet.empty())
            out += fmt::format("   {}\n", utf8_first_chars(hit.snippet, kSnippetChars));
    }
    return out;
}

}  // namespace pelunox::browser
