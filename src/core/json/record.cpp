#include "core/json/record.hpp"

#include <fmt/format.h>

#include "core/text/ascii.hpp"
#include "core/text/percent.hpp"

namespace pelunox::json {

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

}  // namespace pelunox::json
