/*
 * Turns a request's body or query into parsed values, or into a ready rejection. The JSON readers
 * share json_body_tree(), which makes the checks in a fixed order, and each caller passes its
 * error response on unchanged.
 */
#include "api/extract.hpp"

#include <fmt/format.h>

#include "core/text/ascii.hpp"
#include "core/text/media_type.hpp"

namespace pelunox::api {

bool is_json_content_type(std::string_view value) { return is_json_media_type(value); }

namespace detail {

Extracted<JsonNode> json_body_tree(const Request& req)
{
    const std::string* ct = req.headers.find("content-type");
    // A missing header is treated like a wrong one. This check comes first, so an oversized body
    // of the wrong type gets 415, not 413.
    if (!ct || !is_json_content_type(*ct))
        return tl::unexpected(text_response(415, "Expected request with `Content-Type: application/json`"));
    if (req.body_too_large)
        return tl::unexpected(text_response(413, "Failed to buffer the request body: length limit exceeded"));
    auto tree = parse_json_tree(req.body);
    if (!tree)
        return tl::unexpected(
            text_response(400, "Failed to parse the request body as JSON: " + tree.error().message()));
    return std::move(*tree);
}

Response reject_body(const ReadError& e)
{
    return text_response(422, "Failed to deserialize the JSON body into the target type: " + e.to_string());
}

Response reject_query(const ReadError& e)
{
    return text_response(400, "Failed to deserialize query string: " + e.to_string());
}

}  // namespace detail

Extracted<Json> json_value_body(const Request& req)
{
    auto tree = detail::json_body_tree(req);
    if (!tree)
        return tl::unexpected(std::move(tree.error()));
    // The shape is not checked: an array or a bare number passes, so handlers that need an object
    // must test for it.
    return to_json_value(*tree);
}

std::vector<std::pair<std::string, std::string>> query_pairs(const Request& req) { return parse_form(req.query); }

}  // namespace pelunox::api
