#include "core/json/json.hpp"

#include <algorithm>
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

// What a thread's builder keeps of its open containers between parses: the
// frames of this many levels, and their buffers of members or elements up
// to this many; the rest is let go at the end of the parse, so that a large
// or deep text leaves no large buffer behind.
constexpr size_t kKeptFrames = 32;
constexpr size_t kKeptFrameItems = 64;

// One open array or object: its members (or elements) gathered until it
// closes, when they are moved into a container of exactly their number.
// A thread keeps its frames, and their buffers, from one parse to the next.
struct Frame {
    bool object = false;
    std::vector<std::pair<std::string, Json>> members;
    std::vector<Json> elements;
    size_t member = 0;  // the member just named, whose value comes next
    // The names, once the object has more than kScannedMembers.
    std::optional<std::unordered_set<std::string>> names;

    void clear()
    {
        members.clear();
        elements.clear();
        names.reset();
    }
};

// Builds the value as the parser reads it, each member's name checked
// against the names its object already has, and the depth against the
// limit; no value is made twice, and a container is allocated once, at its
// size, when it closes.
class StrictBuilder {
public:
    StrictBuilder(Json& root, bool allow_top_level_duplicates, std::vector<Frame>& frames)
        : root_(root),
          allow_top_(allow_top_level_duplicates),
          frames_(frames)
    {}
    ~StrictBuilder()
    {
        for (size_t i = 0; i < used_ && i < frames_.size(); ++i) {
            Frame& f = frames_[i];
            f.clear();
            if (f.members.capacity() > kKeptFrameItems)
                std::vector<std::pair<std::string, Json>>().swap(f.members);
            if (f.elements.capacity() > kKeptFrameItems)
                std::vector<Json>().swap(f.elements);
        }
        if (frames_.size() > kKeptFrames) {
            frames_.resize(kKeptFrames);
            frames_.shrink_to_fit();
        }
    }
    StrictBuilder(const StrictBuilder&) = delete;
    StrictBuilder& operator=(const StrictBuilder&) = delete;

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(Json::number_integer_t v) { return put(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return put(v); }
    bool string(Json::string_t& v) { return put(v); }
    bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object()
    {
        Frame& f = frames_[depth_ - 1];
        Json value = Json::object();
        auto& members = value.get_ref<Json::object_t&>();
        members.reserve(f.members.size());
        for (auto& [name, member] : f.members)
            members.emplace_back(std::move(name), std::move(member));
        f.clear();
        --depth_;
        put(std::move(value));
        return true;
    }
    bool end_array()
    {
        Frame& f = frames_[depth_ - 1];
        Json value = Json::array();
        auto& elements = value.get_ref<Json::array_t&>();
        elements.reserve(f.elements.size());
        for (auto& element : f.elements)
            elements.push_back(std::move(element));
        f.clear();
        --depth_;
        put(std::move(value));
        return true;
    }

    bool key(Json::string_t& name)
    {
        Frame& f = frames_[depth_ - 1];
        bool seen = false;
        if (f.names) {
            seen = !f.names->insert(name).second;
        } else {
            for (const auto& member : f.members)
                if (member.first == name) {
                    seen = true;
                    break;
                }
            if (!seen && f.members.size() == kScannedMembers) {
                f.names.emplace();
                for (const auto& member : f.members)
                    f.names->insert(member.first);
                f.names->insert(name);
            }
        }
        if (seen) {
            // The later value takes the earlier one's place.
            if (!(depth_ == 1 && allow_top_) && !duplicate_)
                duplicate_ = name;
            for (size_t i = 0; i < f.members.size(); ++i)
                if (f.members[i].first == name) {
                    f.member = i;
                    break;
                }
        } else {
            f.member = f.members.size();
            f.members.emplace_back(name, nullptr);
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
    bool put(Value&& v)
    {
        if (depth_ == 0) {
            root_ = Json(std::forward<Value>(v));
            return true;
        }
        Frame& f = frames_[depth_ - 1];
        if (f.object)
            f.members[f.member].second = Json(std::forward<Value>(v));
        else
            f.elements.emplace_back(std::forward<Value>(v));
        return true;
    }

    bool open(bool object)
    {
        if (depth_ >= kMaxJsonNesting) {
            error_ = fmt::format("invalid JSON: nested deeper than {} levels", kMaxJsonNesting);
            return false;
        }
        if (frames_.size() == depth_)
            frames_.emplace_back();
        frames_[depth_].clear();
        frames_[depth_].object = object;
        ++depth_;
        used_ = std::max(used_, depth_);
        return true;
    }

    Json& root_;
    bool allow_top_;
    std::vector<Frame>& frames_;  // the open arrays and objects, innermost last
    size_t depth_ = 0;            // how many are open
    size_t used_ = 0;             // the most that were open at once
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

    // The thread's frames: a parse calls nothing that parses again.
    thread_local std::vector<Frame> frames;
    Json out;
    std::optional<std::string> failure;
    {
        StrictBuilder builder(out, options.allow_top_level_duplicates, frames);
        (void)Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json,
                              /*strict=*/true, /*ignore_comments=*/false);
        failure = builder.failure();
    }
    if (failure)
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
