#include "core/json/json.hpp"

#include <algorithm>
#include <cstdint>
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

// Reads the plainest texts, those most messages are, without the library's
// lexer: objects, arrays, strings without escapes or bytes past ASCII,
// integers of up to 18 digits, true, false and null, at most kQuickDepth
// deep, no member named twice. Anything else it leaves to the full parse,
// which then reads the whole text (and words any error), so the value is
// always the one the full parse makes: the same members in their order, the
// same kinds of number (unsigned when not negative, as the library has it).
constexpr int kQuickDepth = 64;

class QuickReader {
public:
    // The members and elements of the open containers, kept by the thread.
    struct Scratch {
        std::vector<std::pair<std::string, Json>> members;
        std::vector<Json> elements;
    };

    QuickReader(std::string_view text, Scratch& scratch)
        : p_(text.data()),
          end_(text.data() + text.size()),
          scratch_(scratch)
    {
        scratch_.members.clear();
        scratch_.elements.clear();
    }
    ~QuickReader()
    {
        scratch_.members.clear();
        scratch_.elements.clear();
        if (scratch_.members.capacity() > kKeptFrames * kKeptFrameItems)
            std::vector<std::pair<std::string, Json>>().swap(scratch_.members);
        if (scratch_.elements.capacity() > kKeptFrames * kKeptFrameItems)
            std::vector<Json>().swap(scratch_.elements);
    }
    QuickReader(const QuickReader&) = delete;
    QuickReader& operator=(const QuickReader&) = delete;

    // The value, or nothing when the text is for the full parse.
    std::optional<Json> read()
    {
        Json out;
        if (!value(out, 0))
            return std::nullopt;
        skip_blanks();
        if (p_ != end_)
            return std::nullopt;
        return out;
    }

private:
    void skip_blanks()
    {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }

    // What follows a member or an element: a comma (`more`), or `close`,
    // which ends the container; anything else is for the full parse.
    bool after_item(char close, bool& more)
    {
        skip_blanks();
        if (p_ == end_ || (*p_ != ',' && *p_ != close))
            return false;
        more = *p_++ == ',';
        return true;
    }

    bool literal(std::string_view word)
    {
        if (size_t(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        return true;
    }

    // A string's text, after its opening quote.
    bool string_text(std::string_view& text)
    {
        const char* start = p_;
        while (p_ != end_) {
            const unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                text = std::string_view(start, size_t(p_ - start));
                ++p_;
                return true;
            }
            if (c < 0x20 || c >= 0x80 || c == '\\')
                return false;
            ++p_;
        }
        return false;
    }

    bool number(Json& out)
    {
        const bool negative = *p_ == '-';
        if (negative)
            ++p_;
        const char* digits = p_;
        uint64_t n = 0;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9')
            n = n * 10 + uint64_t(*p_++ - '0');
        const size_t count = size_t(p_ - digits);
        if (count == 0 || count > 18 || (*digits == '0' && count > 1))
            return false;
        if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E'))
            return false;
        if (negative)
            out = Json::number_integer_t(-static_cast<int64_t>(n));
        else
            out = Json::number_unsigned_t(n);
        return true;
    }

    bool value(Json& out, int depth)
    {
        skip_blanks();
        if (p_ == end_)
            return false;
        switch (*p_) {
        case '{': return object(out, depth + 1);
        case '[': return array(out, depth + 1);
        case '"': {
            ++p_;
            std::string_view text;
            if (!string_text(text))
                return false;
            out = std::string(text);
            return true;
        }
        case 't': return literal("true") && (out = true, true);
        case 'f': return literal("false") && (out = false, true);
        case 'n': return literal("null") && (out = nullptr, true);
        default:
            if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9'))
                return number(out);
            return false;
        }
    }

    bool object(Json& out, int depth)
    {
        if (depth > kQuickDepth)
            return false;
        ++p_;
        const size_t first = scratch_.members.size();
        std::optional<std::unordered_set<std::string>> names;
        skip_blanks();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            out = Json::object();
            return true;
        }
        for (;;) {
            skip_blanks();
            std::string_view name;
            if (p_ == end_ || *p_ != '"')
                return false;
            ++p_;
            if (!string_text(name))
                return false;
            // The names are looked through while they are few, and held in
            // a set past that, so that a large object costs no more than
            // its length.
            const size_t count = scratch_.members.size() - first;
            if (names) {
                if (!names->emplace(name).second)
                    return false;  // the full parse says what becomes of it
            } else {
                for (size_t i = first; i < scratch_.members.size(); ++i)
                    if (scratch_.members[i].first == name)
                        return false;
                if (count == kScannedMembers) {
                    names.emplace();
                    for (size_t i = first; i < scratch_.members.size(); ++i)
                        names->insert(scratch_.members[i].first);
                    names->emplace(name);
                }
            }
            skip_blanks();
            if (p_ == end_ || *p_ != ':')
                return false;
            ++p_;
            scratch_.members.emplace_back(std::string(name), nullptr);
            Json member;
            if (!value(member, depth))
                return false;
            scratch_.members[scratch_.members.size() - 1].second = std::move(member);
            bool more = false;
            if (!after_item('}', more))
                return false;
            if (!more)
                break;
        }
        out = Json::object();
        auto& members = out.get_ref<Json::object_t&>();
        members.reserve(scratch_.members.size() - first);
        for (size_t i = first; i < scratch_.members.size(); ++i)
            members.emplace_back(std::move(scratch_.members[i].first), std::move(scratch_.members[i].second));
        scratch_.members.resize(first);
        return true;
    }

    bool array(Json& out, int depth)
    {
        if (depth > kQuickDepth)
            return false;
        ++p_;
        const size_t first = scratch_.elements.size();
        skip_blanks();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            out = Json::array();
            return true;
        }
        for (;;) {
            Json element;
            if (!value(element, depth))
                return false;
            scratch_.elements.push_back(std::move(element));
            bool more = false;
            if (!after_item(']', more))
                return false;
            if (!more)
                break;
        }
        out = Json::array();
        auto& elements = out.get_ref<Json::array_t&>();
        elements.reserve(scratch_.elements.size() - first);
        for (size_t i = first; i < scratch_.elements.size(); ++i)
            elements.push_back(std::move(scratch_.elements[i]));
        scratch_.elements.resize(first);
        return true;
    }

    const char* p_;
    const char* end_;
    Scratch& scratch_;
};

}  // namespace

Result<Json> parse_json(std::string_view text, JsonParseOptions options)
{
    // A raw NUL can never be part of JSON text (control characters inside
    // strings must be escaped); the parser would take it as the end.
    if (text.find('\0') != std::string_view::npos)
        return fail("invalid JSON: NUL byte in the text");

    // The plain texts most messages are, read without the library's lexer;
    // the rest, and every broken one, by the library's parse.
    {
        thread_local QuickReader::Scratch scratch;
        if (auto quick = QuickReader(text, scratch).read())
            return std::move(*quick);
    }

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
