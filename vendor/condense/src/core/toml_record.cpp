#include "condense/src/core/toml_record.hpp"

#include <fmt/format.h>

namespace pelunox::condense::tomlrec {

std::string_view type_name(const toml::node& node)
{
    switch (node.type()) {
    case toml::node_type::table: return "table";
    case toml::node_type::array: return "sequence";
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "floating point";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "date-time";
    default: return "value";
    }
}

Result<Record> Record::read(const toml::node& node, std::string_view record, std::span<const Field> fields,
                            size_t min_array_len, bool deny_unknown)
{
    Record r;
    r.nodes_.assign(fields.size(), nullptr);
    if (const auto* table = node.as_table()) {
        for (auto&& [key, value] : *table) {
            bool known = false;
            for (size_t i = 0; i < fields.size(); ++i) {
                if (key.str() == fields[i].name) {
                    r.nodes_[i] = &value;
                    known = true;
                    break;
                }
            }
            if (!known && deny_unknown)
                return fail(fmt::format("unknown field `{}` in {}", key.str(), record));
        }
        for (size_t i = 0; i < fields.size(); ++i)
            if (fields[i].required && !r.nodes_[i])
                return fail(fmt::format("missing field `{}` in {}", fields[i].name, record));
        return r;
    }
    if (const auto* array = node.as_array()) {
        if (array->size() < min_array_len)
            return fail(fmt::format("invalid length {}, expected {} with {} elements", array->size(), record,
                                    min_array_len));
        for (size_t i = 0; i < fields.size() && i < array->size(); ++i)
            r.nodes_[i] = array->get(i);
        return r;
    }
    return fail(fmt::format("invalid type: {}, expected {}", type_name(node), record));
}

Result<bool> as_bool(const toml::node& node, std::string_view field)
{
    if (auto v = node.as_boolean())
        return v->get();
    return fail(fmt::format("`{}`: invalid type: {}, expected a boolean", field, type_name(node)));
}

Result<uint64_t> as_uint(const toml::node& node, std::string_view field, uint64_t max)
{
    auto v = node.as_integer();
    if (!v)
        return fail(fmt::format("`{}`: invalid type: {}, expected an unsigned integer", field, type_name(node)));
    int64_t i = v->get();
    if (i < 0 || static_cast<uint64_t>(i) > max)
        return fail(fmt::format("`{}`: invalid value: integer `{}` is out of range", field, i));
    return static_cast<uint64_t>(i);
}

Result<std::string> as_string(const toml::node& node, std::string_view field)
{
    if (auto v = node.as_string())
        return v->get();
    return fail(fmt::format("`{}`: invalid type: {}, expected a string", field, type_name(node)));
}

Result<std::vector<std::string>> as_string_list(const toml::node& node, std::string_view field)
{
    auto arr = node.as_array();
    if (!arr)
        return fail(fmt::format("`{}`: invalid type: {}, expected a sequence", field, type_name(node)));
    std::vector<std::string> out;
    out.reserve(arr->size());
    for (const auto& el : *arr) {
        auto s = el.as_string();
        if (!s)
            return fail(fmt::format("`{}`: invalid type: {}, expected a string", field, type_name(el)));
        out.push_back(s->get());
    }
    return out;
}

Result<toml::table> parse_document(std::string_view text)
{
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        return fail(fmt::format("{} (line {}, column {})", e.description(), e.source().begin.line,
                                e.source().begin.column));
    }
}

}  // namespace pelunox::condense::tomlrec
