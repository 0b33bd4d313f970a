#pragma once
// The query of a list answered a page at a time: `limit` (a whole number
// above 0, at most kMaxPage taken) and `cursor` (what the previous page gave
// as its "next_cursor"). A list asked without either answers whole, as
// before pages.

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "api/http.hpp"

namespace pelunox::api {

// The most a page holds, whatever the client asks.
inline constexpr size_t kMaxPage = 5000;

struct PageAsk {
    size_t limit = 100;
    std::optional<std::string> cursor;
};

// A 400 answer, or nothing when the query asks for no page, or the page.
using PageQuery = std::variant<std::monostate, PageAsk, Response>;

PageQuery page_query(const std::vector<std::pair<std::string, std::string>>& query);

}  // namespace pelunox::api
