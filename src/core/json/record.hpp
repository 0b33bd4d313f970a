#pragma once
// Records read strictly: plain structs read from JSON texts (request bodies,
// stored files) and query strings by one set of rules, driven by a
// descriptor per record (its name and, per field in declaration order: key,
// alias, class and type).
//
//  - required: the key must be present; defaulted: an absent key takes the
//    default; optional (a std::optional member): absent or null give none;
//  - null is refused for every field that is neither optional nor typed
//    any JSON value;
//  - unknown keys are skipped; a key given twice (also through the alias)
//    refuses the record with "duplicate field `name`"; the first missing
//    required field is reported as "missing field `name`";
//  - a JSON array in place of the object gives the field values in order.
// Failures carry the location of the value ("triggers[0].kind") and, for
// JSON, the line and column. The API's extractors (api/extract.hpp) turn them
// into its plain-text rejections.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/json/json_tree.hpp"
#include "core/text/percent.hpp"

namespace pelunox::json {

// A JSON object of T values keyed by text, in document order.
template <typename T>
struct ObjectOf {
    std::vector<std::pair<std::string, T>> entries;
    bool operator==(const ObjectOf&) const = default;
};

struct ReadError {
    std::string location;  // empty at the top level
    std::string message;   // with " at line L column C" for JSON

    // "location: message" or just the message.
    std::string to_string() const { return location.empty() ? message : location + ": " + message; }
};

class ReadContext {
public:
    // `text` is the JSON text (for line and column); empty for queries.
    explicit ReadContext(std::string_view text = {}, bool json = true) : text_(text), json_(json) {}

    void push_key(std::string_view key) { path_.emplace_back(std::string(key)); }
    void push_index(std::size_t i) { path_.push_back(fmt::format("[{}]", i)); }
    void pop() { path_.pop_back(); }

    // Records the failure at the current location; returns false.
    bool fail(std::string message, std::size_t end_offset = 0)
    {
        if (!error_) {
            std::string loc;
            for (const auto& p : path_) {
                if (!loc.empty() && p[0] != '[')
                    loc += '.';
                loc += p;
            }
            if (json_)
                message += " at " + line_column(text_, end_offset);
            error_ = ReadError{std::move(loc), std::move(message)};
        }
        return false;
    }
    const std::optional<ReadError>& error() const { return error_; }

private:
    std::string_view text_;
    bool json_;
    std::vector<std::string> path_;
    std::optional<ReadError> error_;
};

enum class FieldClass { Required, Defaulted, Optional };

template <typename T>
struct FieldDesc {
    std::string name;
    std::string alias;
    FieldClass cls = FieldClass::Required;
    std::function<bool(T&, const JsonNode&, ReadContext&)> read_json;
    std::function<bool(T&, std::string_view, ReadContext&)> read_text;
    std::function<void(T&)> fill_default;
    std::function<void(const T&, Json&)> write;

    FieldDesc with_alias(std::string a) &&
    {
        alias = std::move(a);
        return std::move(*this);
    }
};

template <typename T>
struct RecordDesc {
    std::string name;
    std::vector<FieldDesc<T>> fields;

    int find(std::string_view key) const
    {
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i].name == key || (!fields[i].alias.empty() && fields[i].alias == key))
                return static_cast<int>(i);
        return -1;
    }
};

// A record type: `static const RecordDesc<T>& record();`.
template <typename T>
concept Record = requires
{
    {
        T::record()
        } -> std::same_as<const RecordDesc<T>&>;
};

namespace detail {

std::string found_text(const JsonNode& n);

template <typename X>
struct is_optional : std::false_type {};
template <typename X>
struct is_optional<std::optional<X>> : std::true_type {};
template <typename X>
struct is_vector : std::false_type {};
template <typename X>
struct is_vector<std::vector<X>> : std::true_type {};
template <typename X>
struct is_object_of : std::false_type {};
template <typename X>
struct is_object_of<ObjectOf<X>> : std::true_type {};

template <typename X>
std::string expected_text()
{
    if constexpr (std::is_same_v<X, std::string>)
        return "a string";
    else if constexpr (std::is_same_v<X, bool>)
        return "a boolean";
    else if constexpr (std::is_same_v<X, float>)
        return "f32";
    else if constexpr (std::is_same_v<X, double>)
        return "f64";
    else if constexpr (std::is_integral_v<X>)
        return fmt::format("{}{}", std::is_signed_v<X> ? 'i' : 'u', sizeof(X) * 8);
    else if constexpr (is_vector<X>::value)
        return "a sequence";
    else if constexpr (is_object_of<X>::value)
        return "a map";
    else if constexpr (Record<X>)
        return "struct " + X::record().name;
    else
        return "any valid JSON value";
}

}  // namespace detail

template <Record T>
bool read_record(const JsonNode& n, T& out, ReadContext& ctx);

inline bool read_value(const JsonNode& n, std::string& out, ReadContext& ctx)
{
    if (n.kind != JsonNode::Kind::String)
        return ctx.fail("invalid type: " + detail::found_text(n) + ", expected a string", n.end);
    out = n.text;
    return true;
}

inline bool read_value(const JsonNode& n, bool& out, ReadContext& ctx)
{
    if (n.kind != JsonNode::Kind::Bool)
        return ctx.fail("invalid type: " + detail::found_text(n) + ", expected a boolean", n.end);
    out = n.boolean;
    return true;
}

template <typename I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) bool read_value(const JsonNode& n, I& out, ReadContext& ctx)
{
    auto expected = detail::expected_text<I>();
    if (n.kind == JsonNode::Kind::UInt) {
        if (n.unsigned_ > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
            return ctx.fail(fmt::format("invalid value: integer `{}`, expected {}", n.unsigned_, expected), n.end);
        out = static_cast<I>(n.unsigned_);
        return true;
    }
    if (n.kind == JsonNode::Kind::Int) {
        if (!std::is_signed_v<I> || n.integer < static_cast<std::int64_t>(std::numeric_limits<I>::min()))
            return ctx.fail(fmt::format("invalid value: integer `{}`, expected {}", n.integer, expected), n.end);
        out = static_cast<I>(n.integer);
        return true;
    }
    return ctx.fail("invalid type: " + detail::found_text(n) + ", expected " + expected, n.end);
}

template <typename F>
requires std::is_floating_point_v<F>
bool read_value(const JsonNode& n, F& out, ReadContext& ctx)
{
    switch (n.kind) {
    case JsonNode::Kind::UInt: out = static_cast<F>(n.unsigned_); return true;
    case JsonNode::Kind::Int: out = static_cast<F>(n.integer); return true;
    case JsonNode::Kind::Float: out = static_cast<F>(n.number); return true;
    default:
        return ctx.fail("invalid type: " + detail::found_text(n) + ", expected " + detail::expected_text<F>(), n.end);
    }
}

inline bool read_value(const JsonNode& n, Json& out, ReadContext&)
{
    out = to_json_value(n);
    return true;
}

template <typename X>
bool read_value(const JsonNode& n, std::optional<X>& out, ReadContext& ctx);
template <typename X>
bool read_value(const JsonNode& n, std::vector<X>& out, ReadContext& ctx);
template <typename X>
bool read_value(const JsonNode& n, ObjectOf<X>& out, ReadContext& ctx);
template <Record R>
bool read_value(const JsonNode& n, R& out, ReadContext& ctx)
{
    return read_record(n, out, ctx);
}

template <typename X>
bool read_value(const JsonNode& n, std::optional<X>& out, ReadContext& ctx)
{
    if (n.kind == JsonNode::Kind::Null) {
        out.reset();
        return true;
    }
    X v{};
    if (!read_value(n, v, ctx))
        return false;
    out = std::move(v);
    return true;
}

template <typename X>
bool read_value(const JsonNode& n, std::vector<X>& out, ReadContext& ctx)
{
    if (n.kind != JsonNode::Kind::Array)
        return ctx.fail("invalid type: " + detail::found_text(n) + ", expected a sequence", n.end);
    out.clear();
    out.reserve(n.items.size());
    for (std::size_t i = 0; i < n.items.size(); ++i) {
        ctx.push_index(i);
        X v{};
        if (!read_value(n.items[i], v, ctx))
            return false;
        ctx.pop();
        out.push_back(std::move(v));
    }
    return true;
}

template <typename X>
bool read_value(const JsonNode& n, ObjectOf<X>& out, ReadContext& ctx)
{
    if (n.kind != JsonNode::Kind::Object)
        return ctx.fail("invalid type: " + detail::found_text(n) + ", expected a map", n.end);
    out.entries.clear();
    for (const auto& [k, v] : n.members) {
        ctx.push_key(k);
        X x{};
        if (!read_value(v, x, ctx))
            return false;
        ctx.pop();
        out.entries.emplace_back(k, std::move(x));
    }
    return true;
}

// Query values arrive as text; only texts and unsigned numbers are used.
template <typename X>
bool read_text_value(std::string_view text, X& out, ReadContext& ctx)
{
    if constexpr (std::is_same_v<X, std::string>) {
        out = std::string(text);
        return true;
    } else if constexpr (std::is_integral_v<X> && std::is_unsigned_v<X> && !std::is_same_v<X, bool>) {
        if (text.empty())
            return ctx.fail("cannot parse integer from empty string");
        std::uint64_t v = 0;
        for (char c : text) {
            if (c < '0' || c > '9')
                return ctx.fail("invalid digit found in string");
            if (v > (std::numeric_limits<std::uint64_t>::max() - (c - '0')) / 10)
                return ctx.fail("number too large to fit in target type");
            v = v * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (v > std::numeric_limits<X>::max())
            return ctx.fail("number too large to fit in target type");
        out = static_cast<X>(v);
        return true;
    } else if constexpr (detail::is_optional<X>::value) {
        typename X::value_type v{};
        if (!read_text_value(text, v, ctx))
            return false;
        out = std::move(v);
        return true;
    } else {
        return ctx.fail(fmt::format("invalid type: string \"{}\", expected {}", text, detail::expected_text<X>()));
    }
}

// Writing records back as JSON (members in declaration order).
inline Json write_value(const std::string& v) { return v; }
inline Json write_value(bool v) { return v; }
template <typename I>
requires std::is_arithmetic_v<I> Json write_value(I v) { return v; }
inline Json write_value(const Json& v) { return v; }
template <Record R>
Json write_record(const R& r);
template <typename X>
Json write_value(const std::optional<X>& v);
template <typename X>
Json write_value(const std::vector<X>& v);
template <typename X>
Json write_value(const ObjectOf<X>& v);
template <Record R>
Json write_value(const R& r)
{
    return write_record(r);
}
template <typename X>
Json write_value(const std::optional<X>& v)
{
    return v ? write_value(*v) : Json(nullptr);
}
template <typename X>
Json write_value(const std::vector<X>& v)
{
    Json a = Json::array();
    for (const auto& x : v)
        a.push_back(write_value(x));
    return a;
}
template <typename X>
Json write_value(const ObjectOf<X>& v)
{
    Json o = Json::object();
    for (const auto& [k, x] : v.entries)
        o[k] = write_value(x);
    return o;
}

// Field builders: required(key, &R::member), defaulted(key, &R::member[, value])
// and optional_field(key, &R::member) for a std::optional member.
template <typename T, typename M>
FieldDesc<T> field_of(std::string name, M T::*member, FieldClass cls, std::function<void(T&)> fill)
{
    FieldDesc<T> f;
    f.name = std::move(name);
    f.cls = cls;
    f.read_json = [member](T& t, const JsonNode& n, ReadContext& c) { return read_value(n, t.*member, c); };
    f.read_text = [member](T& t, std::string_view s, ReadContext& c) { return read_text_value(s, t.*member, c); };
    f.fill_default = std::move(fill);
    f.write = [member, key = f.name](const T& t, Json& out) { out[key] = write_value(t.*member); };
    return f;
}

template <typename T, typename M>
FieldDesc<T> required(std::string name, M T::*member)
{
    return field_of<T, M>(std::move(name), member, FieldClass::Required, nullptr);
}

template <typename T, typename M>
FieldDesc<T> defaulted(std::string name, M T::*member, std::type_identity_t<M> value = M{})
{
    return field_of<T, M>(std::move(name), member, FieldClass::Defaulted, [member, value](T& t) { t.*member = value; });
}

template <typename T, typename M>
FieldDesc<T> optional_field(std::string name, std::optional<M> T::*member)
{
    return field_of<T, std::optional<M>>(std::move(name), member, FieldClass::Optional,
                                         [member](T& t) { (t.*member).reset(); });
}

template <typename T, typename... F>
RecordDesc<T> describe(std::string name, F&&... fields)
{
    RecordDesc<T> d;
    d.name = std::move(name);
    (d.fields.push_back(std::forward<F>(fields)), ...);
    return d;
}

// Reads the named values of a record: unknown names are passed over, a name
// given twice refuses the record, and every field not given takes its
// default (a required one refuses the record). `read_one(field, value)`
// reads one value; `end_of(value)` is where an error about it points, and
// `record_end` where an error about a missing field points.
template <Record T, typename Pairs, typename ReadOne, typename EndOf>
bool read_named_fields(const Pairs& pairs, T& out, ReadContext& ctx, std::size_t record_end, ReadOne read_one,
                       EndOf end_of)
{
    const auto& d = T::record();
    std::vector<bool> seen(d.fields.size(), false);
    for (const auto& [key, value] : pairs) {
        int idx = d.find(key);
        if (idx < 0)
            continue;
        const auto& f = d.fields[static_cast<std::size_t>(idx)];
        if (seen[static_cast<std::size_t>(idx)])
            return ctx.fail(fmt::format("duplicate field `{}`", f.name), end_of(value));
        ctx.push_key(key);
        if (!read_one(f, value))
            return false;
        ctx.pop();
        seen[static_cast<std::size_t>(idx)] = true;
    }
    for (std::size_t i = 0; i < d.fields.size(); ++i) {
        if (seen[i])
            continue;
        if (d.fields[i].cls == FieldClass::Required)
            return ctx.fail(fmt::format("missing field `{}`", d.fields[i].name), record_end);
        d.fields[i].fill_default(out);
    }
    return true;
}

template <Record T>
bool read_record(const JsonNode& n, T& out, ReadContext& ctx)
{
    const auto& d = T::record();
    if (n.kind == JsonNode::Kind::Object) {
        return read_named_fields(
            n.members, out, ctx, n.end,
            [&](const FieldDesc<T>& f, const JsonNode& value) { return f.read_json(out, value, ctx); },
            [](const JsonNode& value) { return value.end; });
    }
    if (n.kind == JsonNode::Kind::Array) {
        auto m = d.fields.size();
        auto length_error = [&] {
            return ctx.fail(fmt::format("invalid length {}, expected struct {} with {} element{}", n.items.size(),
                                        d.name, m, m == 1 ? "" : "s"),
                            n.end);
        };
        if (n.items.size() > m)
            return length_error();
        for (std::size_t i = 0; i < m; ++i) {
            if (i < n.items.size()) {
                ctx.push_index(i);
                if (!d.fields[i].read_json(out, n.items[i], ctx))
                    return false;
                ctx.pop();
            } else if (d.fields[i].cls == FieldClass::Required) {
                return length_error();
            } else {
                d.fields[i].fill_default(out);
            }
        }
        return true;
    }
    return ctx.fail("invalid type: " + detail::found_text(n) + ", expected struct " + d.name, n.end);
}

template <Record T>
bool read_query_record(std::string_view query, T& out, ReadContext& ctx)
{
    return read_named_fields(
        parse_form(query), out, ctx, 0,
        [&](const FieldDesc<T>& f, const std::string& value) { return f.read_text(out, value, ctx); },
        [](const std::string&) { return std::size_t{0}; });
}

template <Record R>
Json write_record(const R& r)
{
    Json out = Json::object();
    for (const auto& f : R::record().fields)
        f.write(r, out);
    return out;
}

// Reads a record from JSON text (for tests and stored files alike).
template <Record T>
tl::expected<T, ReadError> read_json_record(std::string_view text)
{
    auto tree = parse_json_tree(text);
    if (!tree)
        return tl::unexpected(ReadError{"", tree.error().message()});
    ReadContext ctx(text);
    T out{};
    if (!read_record(*tree, out, ctx))
        return tl::unexpected(*ctx.error());
    return out;
}

}  // namespace pelunox::json
