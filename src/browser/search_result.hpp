#pragma once
// One web search hit, as the search providers yield it and as side-panel
// tabs store it.

#include <string>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::browser {

struct SearchResult {
    std::string title;
    std::string url;
    std::string snippet;

    static Result<SearchResult> from_json(const Json& v);
    Json to_json() const;
    bool operator==(const SearchResult&) const = default;
};

}  // namespace pelunox::browser
