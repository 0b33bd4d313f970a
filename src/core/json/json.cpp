#include "core/json/json.hpp"

#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace pelunox {

namespace {

// Arrays and objects nested deeper than this are refused: writing, comparing
// or freeing a value recurses once per level, so a text of a few hundred
// kilobytes of "[" would otherwise end the process on a stack overflow. No
// file this system writes comes close.
constexpr size_t kMaxJsonNesting = 512;

// Objects with more members than this look names up in a set of their own;
// smaller ones are searched where they lie.
constexpr size_t kScannedMembers = 16;

// Builds the value as the parser reads it, each member's name checked
// against the names its object already has, and the depth against the
// limit; no value is made twice and no name copied for the check.
class StrictBuilder {
public:
    StrictBuilder(Json& root, bool allow_top_level_duplicates) : root_(root), allow_top_(allow_top_level_duplicates)
    {
        open_.reserve(8);
    }

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(Json::number_integer_t v) { return put(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return put(v); }
    bool string(Json::string_t& v) { return put(v); }
    bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object()
    {
        if (!large_.empty() && large_.back().first == open_.size())
            large_.pop_back();
        open_.pop_back();
        return true;
    }
    bool end_array()
    {
        open_.pop_back();
        return true;
    }

    bool key(Json::string_t& name)
    {
        auto& members = open_.back()->get_ref<Json::object_t&>();
        bool seen;
        if (!large_.empty() && large_.back().first == open_.size()) {
            seen = !large_.back().second.insert(name).second;
        } else {
            seen = members.find(name) != members.end();
            if (!seen && members.size() == kScannedMembers) {
                auto& names = large_.emplace_back(open_.size(), std::unordered_set<std::string>()).second;
                for (const auto& member : members)
                    names.insert(member.first);
                names.insert(name);
            }
        }
        if (seen) {
            // The later value takes the earlier one's place.
            if (!(open_.size() == 1 && allow_top_) && !duplicate_)
                duplicate_ = name;
            member_ = &members.find(name)->second;
        } else {
            member_ = &members.emplace_back(name, nullptr).second;
        }
        return true;
    }

    template <typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& e)
    {
        // parse_error, and out_of_range for numbers such as 1e400.
        error_ = fmt::format("invalid JSON: {}", e.what());
        return false;
    }

    // The first failure: the text's, the depth's, or a name given twice.
    std::optional<std::string> failure() const
    {
        if (error_)
            return error_;
        if (duplicate_)
            return fmt::format("duplicate member `{}`", *duplicate_);
        return std::nullopt;
    }

private:
    // Places the value where the text has it: the whole value, the next
    // element of the open array, or the value of the member just named.
    template <typename Value>
    Json* place(Value&& v)
    {
        if (open_.empty()) {
            root_ = Json(std::forward<Value>(v));
            return &root_;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            auto& elements = parent.get_ref<Json::array_t&>();
            elements.emplace_back(std::forward<Value>(v));
            return &elements.back();
        }
        *member_ = Json(std::forward<Value>(v));
        return member_;
    }

    template <typename Value>
    bool put(Value&& v)
    {
        place(std::forward<Value>(v));
        return true;
    }

    bool open(Json empty)
    {
        if (open_.size() >= kMaxJsonNesting) {
            error_ = fmt::format("invalid JSON: nested deeper than {} levels", kMaxJsonNesting);
            return false;
        }
        open_.push_back(place(std::move(empty)));
        return true;
    }

    Json& root_;
    bool allow_top_;
    std::vector<Json*> open_;  // the open arrays and objects, innermost last
    Json* member_ = nullptr;   // where the value of the member just named goes
    // The name sets of open objects past kScannedMembers, by their depth.
    std::vector<std::pair<size_t, std::unordered_set<std::string>>> large_;
    std::optional<std::string> duplicate_;
    std::optional<std::string> error_;
};

}  // namespace

Result<Json> parse_json(std::string_view text, JsonParseOptions options)
{
    // A raw NUL can never be part of JSON text (control characters inside
    // strings must be escaped); the parser would take it as the end.
    if (text.find('\0') != std::string_view::npos)
        return fail("invalid JSON: NUL byte in the text");

    Json out;
    StrictBuilder builder(out, options.allow_top_level_duplicates);
    (void)Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json,
                          /*strict=*/true, /*ignore_comments=*/false);
    if (auto failure = builder.failure())
        return fail(std::move(*failure));
    return out;
}

std::string to_pretty_json(const Json& value)
{
    return value.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

std::string to_compact_json(const Json& value)
{
    return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

std::string_view json_type_name(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "an array";
    case Json::value_t::string: return "a string";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a number";
    default: return "a value";
    }
}

std::string FieldReader::fmt_missing(std::string_view key) { return fmt::format("missing member `{}`", key); }

std::string FieldReader::fmt_type(std::string_view key, const Json& v, std::string_view expected)
{
    return fmt::format("member `{}`: expected {}, found {}", key, expected, json_type_name(v));
}

std::string FieldReader::fmt_range(std::string_view key)
{
    return fmt::format("member `{}`: number out of range", key);
}

std::string FieldReader::not_object() const
{
    return fmt::format("expected an object, found {}", json_type_name(value_));
}

}  // namespace pelunox
