#include "api/extract.hpp"

#include <fmt/format.h>

#include "core/text/ascii.hpp"

namespace pelunox::api {

namespace {
bool token_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::string_view("!#$&-^_.+").find(c) != std::string_view::npos;
}
}  // namespace

bool is_json_content_type(std::string_view value)
{
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if (!(u == '\t' || (u >= 32 && u <= 126)))
            return false;
    }
    auto semi = value.find(';');
    std::string essence = ascii_lower(trim_ows(value.substr(0, semi)));
    auto slash = essence.find('/');
    if (slash == std::string::npos)
        return false;
    std::string type = essence.substr(0, slash), sub = essence.substr(slash + 1);
    if (type.empty() || sub.empty())
        return false;
    for (char c : type + sub)
        if (!token_char(c))
            return false;
    if (type != "application")
        return false;
    if (sub == "json")
        return true;
    return sub.size() > 5 && sub.ends_with("+json");
}

namespace detail {

Extracted<JsonNode> json_body_tree(const Request& req)
{
    const std::string* ct = req.headers.find("content-type");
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
    return to_json_value(*tree);
}

std::vector<std::pair<std::string, std::string>> query_pairs(const Request& req)
{
    return parse_form(req.query);
}

}  // namespace pelunox::api
