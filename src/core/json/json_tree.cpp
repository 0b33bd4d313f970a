/*
 * Parses JSON text into a tree of JsonNode values, each stamped with the offset the parser had
 * reached when the value was complete. parse_json_tree runs the library's event parser over a
 * CountingIterator, which publishes its offset through a shared pointer; TreeBuilder receives the
 * events and reads that offset. The builder keeps open containers on a stack and attaches each
 * finished node to the one above it. to_json_value turns a tree into the library's own value type,
 * dropping the offsets.
 */
#include "core/json/json_tree.hpp"

#include <iterator>

#include <fmt/format.h>

namespace pelunox::json {

namespace {

// An input iterator over the text that records how far the parser has read,
// so that each value can be stamped with its end.
struct CountingIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* p = nullptr;
    const char* base = nullptr;
    // Shared by pointer because the parser works on its own copies of the iterator; a count kept
    // inside one would not be visible to the builder.
    std::size_t* reached = nullptr;

    reference operator*() const { return *p; }
    CountingIterator& operator++()
    {
        ++p;
        if (reached)
            *reached = static_cast<std::size_t>(p - base);
        return *this;
    }
    CountingIterator operator++(int)
    {
        auto old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CountingIterator& o) const { return p == o.p; }
    bool operator!=(const CountingIterator& o) const { return p != o.p; }
};

// Arrays and objects nested deeper than this are refused: the tree is freed,
// copied and read by recursion, once per level, and a request body of "["
// would otherwise end the process on a stack overflow.
constexpr std::size_t kMaxNesting = 512;

// Handles the parser's events, where returning false stops the parse. stack_ and keys_ grow and
// shrink together, one entry per open container; arrays push an unused key to keep them level.
class TreeBuilder {
public:
    TreeBuilder(const std::size_t* reached, std::string_view text) : reached_(reached), text_(text) {}

    bool null() { return put(JsonNode{}); }
    bool boolean(bool v)
    {
        JsonNode n;
        n.kind = JsonNode::Kind::Bool;
        n.boolean = v;
        return put(std::move(n));
    }
    bool number_integer(Json::number_integer_t v)
    {
        JsonNode n;
        // Int is kept for negative values only; zero and above become UInt, so the text -0 gives
        // UInt 0.
        if (v < 0) {
            n.kind = JsonNode::Kind::Int;
            n.integer = v;
        } else {
            n.kind = JsonNode::Kind::UInt;
            n.unsigned_ = static_cast<std::uint64_t>(v);
        }
        return put_number(std::move(n));
    }
    bool number_unsigned(Json::number_unsigned_t v)
    {
        JsonNode n;
        n.kind = JsonNode::Kind::UInt;
        n.unsigned_ = v;
        return put_number(std::move(n));
    }
    bool number_float(Json::number_float_t v, const std::string& s)
    {
        JsonNode n;
        n.kind = JsonNode::Kind::Float;
        n.number = v;
        // The number's text is kept beside the double, which may not hold all its digits.
        n.text = s;
        return put_number(std::move(n));
    }
    bool string(std::string& s)
    {
        JsonNode n;
        n.kind = JsonNode::Kind::String;
        n.text = std::move(s);
        return put(std::move(n));
    }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t)
    {
        if (too_deep())
            return false;
        JsonNode n;
        n.kind = JsonNode::Kind::Object;
        stack_.push_back(std::move(n));
        keys_.emplace_back();
        return true;
    }
    bool key(std::string& k)
    {
        keys_.back() = std::move(k);
        return true;
    }
    bool end_object()
    {
        // The closing container's key slot goes first, because close() files the node under
        // keys_.back(), which must by then be the parent's. In {"a":{"b":1}} the inner object is
        // stored under "a" only once its own slot is gone.
        keys_.pop_back();
        return close();
    }
    bool start_array(std::size_t)
    {
        if (too_deep())
            return false;
        JsonNode n;
        n.kind = JsonNode::Kind::Array;
        stack_.push_back(std::move(n));
        keys_.emplace_back();
        return true;
    }
    bool end_array()
    {
        keys_.pop_back();
        return close();
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex)
    {
        error_position = position;
        error_message = ex.what();
        return false;
    }

    JsonNode root;
    bool done = false;
    std::size_t error_position = 0;
    std::string error_message;

private:
    // One more level would pass the limit: the read stops with an error.
    bool too_deep()
    {
        // 512 open containers are allowed and the 513th is refused. The message is set here
        // because returning false from a start event does not make the parser call parse_error.
        if (stack_.size() < kMaxNesting)
            return false;
        error_position = *reached_;
        error_message = fmt::format("nested deeper than {} levels", kMaxNesting);
        return true;
    }

    bool close()
    {
        JsonNode n = std::move(stack_.back());
        stack_.pop_back();
        return put(std::move(n));
    }
    // Numbers keep the end the lexer reached, one character past them when
    // another follows (the request readers' columns count on it).
    bool put_number(JsonNode n) { return put(std::move(n), *reached_); }
    bool put(JsonNode n) { return put(std::move(n), *reached_); }
    bool put(JsonNode n, std::size_t end)
    {
        // For a container this is the offset just past its closing bracket. In "[1]" the number
        // also gets 3, since the lexer had to read the bracket to know that the number was over.
        n.end = end;
        // With no container open, the value is the outermost one and becomes the root.
        if (stack_.empty()) {
            root = std::move(n);
            done = true;
            return true;
        }
        auto& top = stack_.back();
        if (top.kind == JsonNode::Kind::Object)
            top.members.emplace_back(std::move(keys_.back()), std::move(n));
        else
            top.items.push_back(std::move(n));
        return true;
    }

    const std::size_t* reached_;
    std::string_view text_;
    std::vector<JsonNode> stack_;
    std::vector<std::string> keys_;
};

// nlohmann's messages read "[json.exception.parse_error.101] parse error at
// line 1, column 3: syntax error while parsing value - ..."; keep the part
// after the position.
std::string short_message(const std::string& what)
{
    // The first ": " ends the position part. A message without one, such as the nesting error, is
    // kept whole.
    auto colon = what.find(": ");
    std::string msg = colon == std::string::npos ? what : what.substr(colon + 2);
    return msg;
}

}  // namespace

JsonNode::JsonNode() = default;
JsonNode::JsonNode(const JsonNode&) = default;
// The noexcept moves matter: a growing vector of nodes then moves its elements instead of copying
// whole subtrees.
JsonNode::JsonNode(JsonNode&&) noexcept = default;
JsonNode& JsonNode::operator=(const JsonNode&) = default;
JsonNode& JsonNode::operator=(JsonNode&&) noexcept = default;
JsonNode::~JsonNode() = default;

// Treats offset as a count of bytes read and names the position of the last of them, counting from
// 1. For "[1,x" and offset 4, col ends at 5 and column 4, the x, is reported. Right after a line
// feed the answer is column 1 of the new line. Columns count bytes, so a two-byte character takes
// two; an offset past the end stops at the end.
std::string line_column(std::string_view text, std::size_t offset)
{
    std::size_t line = 1, col = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            col = 1;
        } else {
            ++col;
        }
    }
    return fmt::format("line {} column {}", line, col > 1 ? col - 1 : col);
}

Result<JsonNode> parse_json_tree(std::string_view text)
{
    std::size_t reached = 0;
    TreeBuilder builder(&reached, text);
    CountingIterator first{text.data(), text.data(), &reached};
    CountingIterator last{text.data() + text.size(), text.data(), nullptr};
    bool ok_ = Json::sax_parse(first, last, &builder, nlohmann::detail::input_format_t::json, /*strict=*/true);
    // Both tests are needed: in "[] x" the root is complete and done is set, yet strict mode fails
    // the parse because of the trailing text.
    if (!ok_ || !builder.done) {
        if (builder.error_message.empty())
            return fail(fmt::format("EOF while parsing a value at {}", line_column(text, text.size())));
        return fail(fmt::format("{} at {}", short_message(builder.error_message),
                                line_column(text, builder.error_position)));
    }
    return std::move(builder.root);
}

Json to_json_value(const JsonNode& n)
{
    switch (n.kind) {
    case JsonNode::Kind::Null: return nullptr;
    case JsonNode::Kind::Bool: return n.boolean;
    case JsonNode::Kind::Int: return n.integer;
    case JsonNode::Kind::UInt: return n.unsigned_;
    case JsonNode::Kind::Float: return n.number;
    case JsonNode::Kind::String: return n.text;
    case JsonNode::Kind::Array: {
        Json a = Json::array();
        for (const auto& i : n.items)
            a.push_back(to_json_value(i));
        return a;
    }
    case JsonNode::Kind::Object: {
        Json o = Json::object();
        // The tree keeps repeated names as separate members, but assigning through o[k] merges
        // them: the first occurrence fixes the place and the last one the value, so
        // {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
        for (const auto& [k, v] : n.members)
            o[k] = to_json_value(v);
        return o;
    }
    }
    return nullptr;
}

}  // namespace pelunox::json
