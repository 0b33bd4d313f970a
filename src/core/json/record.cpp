#include "core/json/record.hpp"

#include <fmt/format.h>

#include "core/text/ascii.hpp"
#include "core/text/percent.hpp"

namespace pelunox::json {

namespace detail {
std::string found_text(const JsonNode& n)
{
    switch (n.kind) {
    case JsonNode::Kind::Null: return "null";
    case JsonNode::Kind::Bool: return fmt::format("boolean `{}`", n.boolean ? "true" : "false");
    case JsonNode::Kind::Int: return fmt::format("integer `{}`", n.integer);
    case JsonNode::Kind::UInt: return fmt::format("integer `{}`", n.unsigned_);
    case JsonNode::Kind::Float:
        return fmt::format("floating point `{}`", n.text.empty() ? fmt::format("{}", n.number) : n.text);
    case JsonNode::Kind::String:
        return fmt::format("string {}", Json(n.text).dump(-1, ' ', false, Json::error_handler_t::replace));
    case JsonNode::Kind::Array: return "sequence";
    case JsonNode::Kind::Object: return "map";
    }
    return "value";
}
}  // namespace detail

}  // namespace pelunox::json
