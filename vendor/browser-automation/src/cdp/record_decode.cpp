#include "browser-automation/src/cdp/record_decode.hpp"

#include <limits>

namespace pelunox::browser_automation::cdp {

namespace {

std::string describe_value(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string:
        return "string " + value.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
        return "floating point `" + value.dump() + "`";
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

}  // namespace

Error invalid_type(const Json& value, std::string_view expected)
{
    return Error("invalid type: " + describe_value(value) + ", expected " + std::string(expected));
}

Error missing_field(std::string_view key)
{
    return Error("missing field `" + std::string(key) + "`");
}

Result<int32_t> decode_i32(const Json& value)
{
    if (value.is_number_unsigned()) {
        auto v = value.get<uint64_t>();
        if (v > uint64_t(std::numeric_limits<int32_t>::max()))
            return fail(Error("invalid value: integer `" + value.dump() + "`, expected i32"));
        return int32_t(v);
    }
    if (value.is_number_integer()) {
        auto v = value.get<int64_t>();
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
            return fail(Error("invalid value: integer `" + value.dump() + "`, expected i32"));
        return int32_t(v);
    }
    return fail(invalid_type(value, "i32"));
}

Result<std::string> decode_string(const Json& value)
{
    if (!value.is_string())
        return fail(invalid_type(value, "a string"));
    return value.get<std::string>();
}

Result<bool> decode_bool(const Json& value)
{
    if (!value.is_boolean())
        return fail(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

Result<std::vector<std::string>> decode_strings(const Json& value)
{
    return decode_record_list<std::string>(value, decode_string);
}

}  // namespace pelunox::browser_automation::cdp
