/*
 * Reads `limit` and `cursor` from the query pairs into a page request; the last of a repeated key
 * wins and other keys are ignored.
 */
#include "api/paging.hpp"

#include <algorithm>

namespace pelunox::api {

PageQuery page_query(const std::vector<std::pair<std::string, std::string>>& query)
{
    std::optional<std::string> limit, cursor;
    for (const auto& [k, v] : query) {
        if (k == "limit")
            limit = v;
        else if (k == "cursor")
            cursor = v;
    }
    if (!limit && !cursor)
        return std::monostate{};
    PageAsk ask;
    if (limit) {
        size_t n = 0;
        // Nine digits at most keep an accepted number below 10^9: "0012" reads as 12, while "",
        // "+5" and "1234567890" are refused.
        bool digits = !limit->empty() && limit->size() <= 9;
        for (char c : *limit) {
            if (c < '0' || c > '9') {
                digits = false;
                break;
            }
            n = n * 10 + static_cast<size_t>(c - '0');
        }
        if (!digits || n == 0)
            return error_response(400, "limit must be a whole number above 0");
        // A limit of 9000 is not refused but lowered to 5000.
        ask.limit = std::min(n, kMaxPage);
    }
    // An empty cursor asks for the first page.
    if (cursor && !cursor->empty())
        ask.cursor = std::move(*cursor);
    return ask;
}

}  // namespace pelunox::api
