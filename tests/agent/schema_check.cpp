/*
 * Walks a tool's parameter schema from the root down and gathers the problems as text instead of
 * stopping at the first. check_tool_schema tests the shape of the root and hands it to
 * Checker::schema, which looks at one schema and passes it on to the helpers for enums, objects,
 * arrays and bounds. The object and array helpers call schema again for nested schemas with a
 * longer path, so findings from all depths land in one list in the order of the walk. The test of
 * the first member relies on Json keeping members in the order they were written.
 */
#include "schema_check.hpp"

#include <set>
#include <string_view>

#include <fmt/format.h>

namespace pelunox::test {

namespace {

// instance_has_type has a branch for each of these except "null", which is its fallback, so a new
// type needs a branch there as well.
const std::set<std::string, std::less<>> k_types = {"null",   "boolean", "object", "array",
                                                    "number", "string",  "integer"};
// A keyword added here is merely no longer reported as unknown; rules for its value need a check
// of their own.
const std::set<std::string, std::less<>> k_keywords = {
    "type",    "description", "enum",    "items",   "properties",
    "required", "additionalProperties", "minimum", "maximum", "nullable"};

// Expects a type from k_types, since any other name would be treated as "null". A whole number
// passes as "integer" and as "number".
bool instance_has_type(const Json& value, std::string_view type)
{
    if (type == "string")
        return value.is_string();
    if (type == "integer")
        return value.is_number_integer();
    if (type == "number")
        return value.is_number();
    if (type == "boolean")
        return value.is_boolean();
    if (type == "object")
        return value.is_object();
    if (type == "array")
        return value.is_array();
    return value.is_null();
}

class Checker {
public:
    std::vector<std::string> problems;

    // The first three checks return at once, because without a usable type the other keywords
    // cannot be judged; nested schemas are then not visited either. After that point problems add
    // up and nothing ends the check early.
    void schema(const Json& s, const std::string& path)
    {
        if (!s.is_object()) {
            report(path, "a schema must be an object");
            return;
        }
        // The test for empty comes first because an empty object has no first key to read. A
        // schema that starts with "description" fails here even if "type" follows.
        if (s.empty() || s.begin().key() != "type") {
            report(path, "\"type\" must be the first member");
            return;
        }
        // The first key is known to be "type" by now, so front() is its value.
        const Json& type_value = s.front();
        // A list of types such as ["string","null"] is refused too, as it is not a string.
        if (!type_value.is_string() || !k_types.contains(type_value.get<std::string>())) {
            report(path, "\"type\" must name a JSON Schema type");
            return;
        }
        const std::string type = type_value.get<std::string>();
        for (auto it = s.begin(); it != s.end(); ++it)
            if (!k_keywords.contains(it.key()))
                report(path, fmt::format("unknown keyword \"{}\"", it.key()));

        if (s.contains("description") && !s["description"].is_string())
            report(path, "\"description\" must be a string");
        if (s.contains("nullable") && !s["nullable"].is_boolean())
            report(path, "\"nullable\" must be a boolean");
        if (s.contains("enum"))
            check_enum(s["enum"], type, path);
        // These three run for every type, because they also report keywords that do not belong to
        // the type at hand.
        check_object_keywords(s, type, path);
        check_array_keywords(s, type, path);
        check_bounds(s, type, path);
    }

private:
    void report(const std::string& path, std::string_view problem)
    {
        problems.push_back(fmt::format("{}: {}", path.empty() ? "/" : path, problem));
    }

    void check_enum(const Json& values, const std::string& type, const std::string& path)
    {
        if (!values.is_array() || values.empty()) {
            report(path, "\"enum\" must be a non-empty array");
            return;
        }
        // Values are reported by zero-based index. A null in a "string" enum is a problem even
        // where "nullable" is true, since "nullable" is not looked at here.
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (!instance_has_type(values[i], type))
                report(path, fmt::format("\"enum\" value {} does not have type {}", i, type));
            // Compares with the earlier values only, so one pair gives one report; a value that
            // occurs three times gives three.
            for (std::size_t j = 0; j < i; ++j)
                if (values[j] == values[i])
                    report(path, fmt::format("\"enum\" repeats {}", values[i].dump()));
        }
    }

    void check_object_keywords(const Json& s, const std::string& type, const std::string& path)
    {
        for (const char* key : {"properties", "required", "additionalProperties"})
            if (s.contains(key) && type != "object")
                report(path, fmt::format("\"{}\" on a schema of type {}", key, type));
        if (s.contains("properties")) {
            const Json& props = s["properties"];
            // Nested paths grow by one step per level, as in "/properties/a/properties/b".
            if (!props.is_object())
                report(path, "\"properties\" must be an object");
            else
                for (auto it = props.begin(); it != props.end(); ++it)
                    schema(it.value(), path + "/properties/" + it.key());
        }
        if (s.contains("required")) {
            const Json& required = s["required"];
            if (!required.is_array()) {
                report(path, "\"required\" must be an array");
            } else {
                for (std::size_t i = 0; i < required.size(); ++i) {
                    const Json& name = required[i];
                    // Skips the rest for this entry, since reading a non-string as a string would
                    // throw.
                    if (!name.is_string()) {
                        report(path, "\"required\" must hold strings");
                        continue;
                    }
                    for (std::size_t j = 0; j < i; ++j)
                        if (required[j] == name)
                            report(path, fmt::format("\"required\" repeats \"{}\"", name.get<std::string>()));
                    // Without "properties" every name in "required" is reported.
                    if (!s.contains("properties") || !s["properties"].contains(name.get<std::string>()))
                        report(path, fmt::format("\"required\" names \"{}\", which is not a property",
                                                 name.get<std::string>()));
                }
            }
        }
        if (s.contains("additionalProperties")) {
            const Json& extra = s["additionalProperties"];
            // A schema here is walked like any other, while true and false are accepted as they
            // are.
            if (extra.is_object())
                schema(extra, path + "/additionalProperties");
            else if (!extra.is_boolean())
                report(path, "\"additionalProperties\" must be a schema or a boolean");
        }
    }

    void check_array_keywords(const Json& s, const std::string& type, const std::string& path)
    {
        if (s.contains("items")) {
            if (type != "array")
                report(path, fmt::format("\"items\" on a schema of type {}", type));
            // Walked even on a wrong type, so both problems show in one run. A list of schemas is
            // reported there as not being an object.
            schema(s["items"], path + "/items");
        } else if (type == "array") {
            report(path, "an array schema needs \"items\"");
        }
    }

    void check_bounds(const Json& s, const std::string& type, const std::string& path)
    {
        for (const char* key : {"minimum", "maximum"}) {
            if (!s.contains(key))
                continue;
            if (type != "integer" && type != "number")
                report(path, fmt::format("\"{}\" on a schema of type {}", key, type));
            if (!s[key].is_number())
                report(path, fmt::format("\"{}\" must be a number", key));
        }
        // Asks again whether both are numbers, because the loop above reports a wrong kind and
        // goes on. Equal bounds pass: 5 and 5 is fine, 6 and 5 is not.
        if (s.contains("minimum") && s.contains("maximum") && s["minimum"].is_number() &&
            s["maximum"].is_number() && s["minimum"].get<double>() > s["maximum"].get<double>())
            report(path, "\"minimum\" is above \"maximum\"");
    }
};

}  // namespace

std::vector<std::string> check_tool_schema(const Json& schema)
{
    Checker checker;
    // The order of the tests matters, as each makes the next one valid to ask. A root that fails
    // gives this one problem and is not walked. A root with "properties" before "type" passes here
    // and is reported by the walk.
    if (!schema.is_object() || !schema.contains("type") || schema["type"] != "object" ||
        !schema.contains("properties")) {
        checker.problems.push_back("/: a tool's parameters must be an object schema with \"properties\"");
        return checker.problems;
    }
    checker.schema(schema, "");
    return checker.problems;
}

}  // namespace pelunox::test
