#include "core/json/json.hpp"

#include <unordered_set>
#include <vector>

#include <fmt/format.h>

namespace pelunox {

namespace {

// Names seen in each open object, innermost last. Small objects are checked
// by a linear scan; larger ones switch to a hash set.
struct MemberNames {
    std::vector<std::string> small;
    std::unordered_set<std::string> large;

    bool insert(const std::string& name)
    {
        if (!large.empty()) {
            return large.insert(name).second;
        }
        for (const auto& n : small)
            if (n == name)
                return false;
        small.push_back(name);
        if (small.size() > 16) {
            large.insert(small.begin(), small.end());
            small.clear();
        }
        return true;
    }
};

// Arrays and objects nested deeper than this are refused: writing, comparing
// or freeing a value recurses once per level, so a text of a few hundred
// kilobytes of "[" would otherwise end the process on a stack overflow. No
// file this system writes comes close.
constexpr size_t kMaxJsonNesting = 512;

// Thrown from the parser's callback to stop at the first level too deep.
struct TooDeep {};

}  // namespace

Result<Json> parse_json(std::string_view text, JsonParseOptions options)
{
    std::vector<MemberNames> open;
    std::string duplicate;
    int duplicate_depth = -1;

    Json::parser_callback_t cb = [&](int depth, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
            if (static_cast<size_t>(depth) >= kMaxJsonNesting)
                throw TooDeep{};
            open.emplace_back();
            break;
        case Json::parse_event_t::array_start:
            if (static_cast<size_t>(depth) >= kMaxJsonNesting)
                throw TooDeep{};
            break;
        case Json::parse_event_t::object_end:
            if (!open.empty())
                open.pop_back();
            break;
        case Json::parse_event_t::key:
            if (!open.empty() && !open.back().insert(parsed.get_ref<const std::string&>())) {
                bool top = open.size() == 1;
                if (!(top && options.allow_top_level_duplicates) && duplicate_depth < 0) {
                    duplicate = parsed.get<std::string>();
                    duplicate_depth = depth;
                }
            }
            break;
        default:
            break;
        }
        return true;
    };

    // A raw NUL can never be part of JSON text (control characters inside
    // strings must be escaped); the parser would take it as the end.
    if (text.find('\0') != std::string_view::npos)
        return fail("invalid JSON: NUL byte in the text");

    Json out;
    try {
        out = Json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/true,
                          /*ignore_comments=*/false);
    } catch (const Json::exception& e) {
        // parse_error, and out_of_range for numbers such as 1e400.
        return fail(fmt::format("invalid JSON: {}", e.what()));
    } catch (const TooDeep&) {
        return fail(fmt::format("invalid JSON: nested deeper than {} levels", kMaxJsonNesting));
    }
    if (duplicate_depth >= 0)
        return fail(fmt::format("duplicate member `{}`", duplicate));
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

std::string FieldReader::fmt_missing(std::string_view key)
{
    return fmt::format("missing member `{}`", key);
}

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
