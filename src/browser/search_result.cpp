/*
 * Converts a search hit to and from a JSON object, using the same three string fields, title, url
 * and snippet, in both directions.
 */
#include "browser/search_result.hpp"

namespace pelunox::browser {

Result<SearchResult> SearchResult::from_json(const Json& v)
{
    FieldReader r(v);
    SearchResult out;
    out.title = TRY(r.get<std::string>("title"));
    out.url = TRY(r.get<std::string>("url"));
    out.snippet = TRY(r.get<std::string>("snippet"));
    return out;
}

Json SearchResult::to_json() const
{
    Json j = Json::object();
    j["title"] = title;
    j["url"] = url;
    j["snippet"] = snippet;
    return j;
}

}  // namespace pelunox::browser
