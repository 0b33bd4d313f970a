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

namespace {
std::string form_decode(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < s.size() && hex_digit_value(s[i + 1]) >= 0 &&
                   hex_digit_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit_value(s[i + 1]) * 16 + hex_digit_value(s[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}
}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query)
{
    std::vector<std::pair<std::string, std::string>> out;
    size_t start = 0;
    while (start <= query.size()) {
        size_t amp = query.find('&', start);
        auto piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        if (!piece.empty()) {
            auto eq = piece.find('=');
            if (eq == std::string_view::npos)
                out.emplace_back(form_decode(piece), "");
            else
                out.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
        }
        if (amp == std::string_view::npos)
            break;
        start = amp + 1;
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> query_pairs(const Request& req)
{
    return parse_form(req.query);
}

namespace detail {
std::string found_text(const JsonNode& n)
{
    switch (n.kind) {
    case JsonNode::Kind::Null: return "null";
    case JsonNode::Kind::Bool: return fmt::format("boolean `{}`", n.boolean ? "true" : "false");
    case JsonNode::Kind::Int: return fmt::format("integer `{}`", n.integer);
    case JsonNode::Kind::UInt: return fmt::format("integer `{}`", n.unsigned_);
    case JsonNode::Kind::Float: return fmt::format("floating point `{}`", n.text.empty() ? fmt::format("{}", n.number) : n.text);
    case JsonNode::Kind::String: return fmt::format("string {}", Json(n.text).dump(-1, ' ', false, Json::error_handler_t::replace));
    case JsonNode::Kind::Array: return "sequence";
    case JsonNode::Kind::Object: return "map";
    }
    return "value";
}
}  // namespace detail

}  // namespace pelunox::api
