#pragma once
// JSON as the system reads and writes it: objects keep the order in which
// members were inserted, files are read strictly and written pretty.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/json/json_instances.hpp"

namespace pelunox {

using Json = nlohmann::ordered_json;

struct JsonParseOptions {
    // A member name given twice in one object refuses the text, except in the
    // outermost object when this is set (record maps keep the later value).
    bool allow_top_level_duplicates = false;
};

// Parses one JSON value. White space may surround it; anything else after it
// is an error. A member name given twice in one object is an error (nlohmann's
// plain parse would silently keep the last one). A leading UTF-8 byte-order
// mark is skipped.
Result<Json> parse_json(std::string_view text, JsonParseOptions options = {});

// The pretty form of every state file: two spaces per level, one member or
// element per line, ": " after names, {} and [] when empty, non-ASCII text
// as UTF-8, no line end after the last bracket. Invalid UTF-8 in strings is
// replaced by U+FFFD rather than failing.
std::string to_pretty_json(const Json& value);

// The compact form ({"a":1,"b":[1,2]}), as sent on the wire.
std::string to_compact_json(const Json& value);

// Names the JSON type of a value as messages show it ("a string", "null").
std::string_view json_type_name(const Json& value);

// Reads the members of one record strictly: unknown members are ignored, a
// member that is present must have the right type, null is refused for every
// member that is not optional.
//   FieldReader r(obj);
//   s.id = TRY(r.get<std::string>("id"));
//   s.count = TRY(r.get_or<uint64_t>("count", 0));
//   s.note = TRY(r.get_opt<std::string>("note"));
class FieldReader {
public:
    // Fails (at the first get) when the value is not an object.
    explicit FieldReader(const Json& value) : value_(value) {}

    // A member that must be present and not null.
    template <typename T>
    Result<T> get(std::string_view key) const
    {
        if (!value_.is_object())
            return fail(not_object());
        auto it = value_.find(key);
        if (it == value_.end())
            return fail(fmt_missing(key));
        return convert<T>(key, *it);
    }

    // A member with a default when absent; null is refused.
    template <typename T>
    Result<T> get_or(std::string_view key, T fallback) const
    {
        if (!value_.is_object())
            return fail(not_object());
        auto it = value_.find(key);
        if (it == value_.end())
            return fallback;
        return convert<T>(key, *it);
    }

    // An optional member: absent or null gives nothing.
    template <typename T>
    Result<std::optional<T>> get_opt(std::string_view key) const
    {
        if (!value_.is_object())
            return fail(not_object());
        auto it = value_.find(key);
        if (it == value_.end() || it->is_null())
            return std::optional<T>{};
        auto v = convert<T>(key, *it);
        if (!v)
            return fail(std::move(v.error()));
        return std::optional<T>(std::move(*v));
    }

    bool has(std::string_view key) const
    {
        return value_.is_object() && value_.find(key) != value_.end();
    }

    const Json& value() const { return value_; }

private:
    template <typename T>
    static Result<T> convert(std::string_view key, const Json& v)
    {
        if constexpr (std::is_same_v<T, Json>) {
            if (v.is_null())
                return fail(fmt_type(key, v, "a value"));
            return v;
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (!v.is_string())
                return fail(fmt_type(key, v, "a string"));
            return v.get_ref<const std::string&>();
        } else if constexpr (std::is_same_v<T, bool>) {
            if (!v.is_boolean())
                return fail(fmt_type(key, v, "a boolean"));
            return v.get<bool>();
        } else if constexpr (std::is_floating_point_v<T>) {
            if (!v.is_number())
                return fail(fmt_type(key, v, "a number"));
            return v.get<T>();
        } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
            if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0))
                return fail(fmt_type(key, v, "a non-negative integer"));
            uint64_t u = v.get<uint64_t>();
            if (u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
                return fail(fmt_range(key));
            return static_cast<T>(u);
        } else if constexpr (std::is_integral_v<T>) {
            if (!v.is_number_integer())
                return fail(fmt_type(key, v, "an integer"));
            if (v.is_number_unsigned() &&
                v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<T>::max()))
                return fail(fmt_range(key));
            int64_t i = v.get<int64_t>();
            if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                i > static_cast<int64_t>(std::numeric_limits<T>::max()))
                return fail(fmt_range(key));
            return static_cast<T>(i);
        } else {
            static_assert(sizeof(T) == 0, "FieldReader: unsupported member type");
        }
    }

    static std::string fmt_missing(std::string_view key);
    static std::string fmt_type(std::string_view key, const Json& v, std::string_view expected);
    static std::string fmt_range(std::string_view key);
    std::string not_object() const;

    const Json& value_;
};

}  // namespace pelunox
