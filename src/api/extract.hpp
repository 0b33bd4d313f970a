#pragma once
// Reading a request's inputs before the handler runs. A failure is the
// plain-text rejection that the handler returns as it stands:
//   415 "Expected request with `Content-Type: application/json`"
//   413 "Failed to buffer the request body: length limit exceeded"
//   400 "Failed to parse the request body as JSON: <message>"
//   422 "Failed to deserialize the JSON body into the target type: <location: ><message>"
//   400 "Failed to deserialize query string: <location: ><message>"
//
//   auto body = json_body<CreateSessionRequest>(req);
//   if (!body) return std::move(body.error());

#include <optional>

#include <tl/expected.hpp>

#include "api/http.hpp"
#include "api/record.hpp"

namespace pelunox::api {

template <typename T>
using Extracted = tl::expected<T, Response>;

// application/json, application/json; charset=utf-8, application/*+json.
bool is_json_content_type(std::string_view value);

namespace detail {
// The 415/413 checks and the parse (400) shared by every JSON body.
Extracted<JsonNode> json_body_tree(const Request& req);
Response reject_body(const ReadError& e);
Response reject_query(const ReadError& e);
}  // namespace detail

// A JSON body read into record T.
template <Record T>
Extracted<T> json_body(const Request& req)
{
    auto tree = detail::json_body_tree(req);
    if (!tree)
        return tl::unexpected(std::move(tree.error()));
    ReadContext ctx(req.body);
    T out{};
    if (!read_record(*tree, out, ctx))
        return tl::unexpected(detail::reject_body(*ctx.error()));
    return out;
}

// An optional JSON body: no Content-Type gives none; JSON is read as above;
// any other content type is refused (415).
template <Record T>
Extracted<std::optional<T>> optional_json_body(const Request& req)
{
    if (!req.headers.find("content-type"))
        return std::optional<T>{};
    auto body = json_body<T>(req);
    if (!body)
        return tl::unexpected(std::move(body.error()));
    return std::optional<T>(std::move(*body));
}

// A JSON body of any shape.
Extracted<Json> json_value_body(const Request& req);

// The query string read into record T.
template <Record T>
Extracted<T> query_record(const Request& req)
{
    ReadContext ctx({}, /*json=*/false);
    T out{};
    if (!read_query_record(req.query, out, ctx))
        return tl::unexpected(detail::reject_query(*ctx.error()));
    return out;
}

// The query string as a map of names to texts (the last of a repeated name).
std::vector<std::pair<std::string, std::string>> query_pairs(const Request& req);

}  // namespace pelunox::api
