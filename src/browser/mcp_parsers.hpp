#pragma once
// The parsers of the two search providers reached over MCP: Parallel's
// JSON-RPC answer, Context7's library list (the library a query asks about)
// and Context7's documentation (up to six hits). Input of an unexpected form
// gives nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "browser/web_parsers.hpp"

namespace pelunox::browser {

// The Context7 web site: documentation sections without a Source line
// point here, followed by the library ID.
inline constexpr std::string_view kContext7Site = "https://context7.com";

struct Context7Library {
    std::string title;
    std::string id;
    uint64_t snippets = 0;
};

std::optional<Hits> parse_parallel(std::string_view body);
std::optional<Context7Library> parse_context7_libraries(std::string_view text, std::string_view query);
std::optional<Hits> parse_context7_docs(std::string_view text, std::string_view library_id,
                                        std::string_view library_title);

}  // namespace pelunox::browser
