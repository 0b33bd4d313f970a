#pragma once
// A small, fast JSON reader for the lines of a provider stream. It validates
// one whole JSON value (surrounding white space allowed, nothing after it)
// and keeps a flat tree of views into the line, so the hot path of stream
// decoding allocates nothing but the texts it hands out. Subtrees that must
// outlive the line are copied out as Json.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace pelunox::llm::stream {

class LineJson {
public:
    enum class Kind : uint8_t { Null, False, True, Number, String, Array, Object };

    // A node handle; 0 is "absent" only when returned by lookups on a
    // missing member (check with ok()).
    struct Ref {
        uint32_t index = kNone;
        bool ok() const { return index != kNone; }
    };

    // Parses `text`; false (and an empty tree) when it is not exactly one
    // JSON value. The text must outlive the reads.
    bool parse(std::string_view text);

    Ref root() const { return nodes_.empty() ? Ref{} : Ref{0}; }

    Kind kind(Ref r) const { return nodes_[r.index].kind; }
    bool is(Ref r, Kind k) const { return r.ok() && nodes_[r.index].kind == k; }
    bool is_object(Ref r) const { return is(r, Kind::Object); }
    bool is_array(Ref r) const { return is(r, Kind::Array); }
    bool is_string(Ref r) const { return is(r, Kind::String); }
    bool is_null_or_absent(Ref r) const { return !r.ok() || nodes_[r.index].kind == Kind::Null; }

    // The member of an object (the last one when a name repeats), or absent.
    Ref get(Ref object, std::string_view key) const;
    // The element of an array, or absent.
    Ref at(Ref array, size_t index) const;
    // Iteration over the children of an array or object.
    Ref first_child(Ref r) const;
    Ref next_sibling(Ref r) const;
    size_t child_count(Ref r) const;

    // The decoded text of a string node (absent for other kinds).
    std::optional<std::string> string(Ref r) const;
    // Appends the decoded text of a string node to `out`; false for other kinds.
    bool append_string(Ref r, std::string& out) const;
    // A non-negative integer that fits 64 bits; absent for anything else
    // (negative, fraction, exponent, other kinds).
    std::optional<uint64_t> uint(Ref r) const;
    // The boolean true.
    bool is_true(Ref r) const { return is(r, Kind::True); }

    // A copy of the subtree (absent reads as null).
    Json to_json(Ref r) const;

private:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    struct Node {
        Kind kind;
        bool escaped = false;      // string value contains escapes
        bool key_escaped = false;  // member name contains escapes
        uint32_t first = kNone;    // first child
        uint32_t next = kNone;     // next sibling
        uint32_t count = 0;        // number of children
        std::string_view raw;      // string contents, number token
        std::string_view key;      // member name (raw)
    };

    bool parse_value(uint32_t depth, uint32_t& out);
    bool parse_string(std::string_view& raw, bool& escaped);
    bool parse_number();
    void skip_ws();
    static void decode(std::string_view raw, std::string& out);

    std::vector<Node> nodes_;
    std::string_view text_;
    size_t pos_ = 0;
};

}  // namespace pelunox::llm::stream
