#pragma once
// A JSON document as the request readers need it: objects keep every member
// in document order, a name given twice included, and each value knows where
// it ends in the text, so that a reader can name the line and column of a
// value that does not fit.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::json {

struct JsonNode {
    enum class Kind { Null, Bool, Int, UInt, Float, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t integer = 0;    // Int: a negative integer
    std::uint64_t unsigned_ = 0; // UInt: a non-negative integer
    double number = 0;           // Float
    std::string text;            // String; Float: the number as written
    std::vector<JsonNode> items;
    std::vector<std::pair<std::string, JsonNode>> members;
    std::size_t end = 0;  // offset just past the value in the text

    // Defined where the node is complete: a member list of pairs holding
    // the node itself cannot be destroyed or copied inside its own class.
    JsonNode();
    JsonNode(const JsonNode&);
    JsonNode(JsonNode&&) noexcept;
    JsonNode& operator=(const JsonNode&);
    JsonNode& operator=(JsonNode&&) noexcept;
    ~JsonNode();
};

// Parses exactly one JSON value, white space around it allowed. The error
// text is the parser's message followed by " at line L column C".
Result<JsonNode> parse_json_tree(std::string_view text);

// The value as Json; of a member given twice the last one counts.
Json to_json_value(const JsonNode& node);

// "line L column C" of a byte offset (column counted in bytes from 1).
std::string line_column(std::string_view text, std::size_t offset);

}  // namespace pelunox::json
