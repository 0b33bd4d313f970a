#pragma once
// The shared reader behind the protocol records: a record is described by a
// table of fields (wire key, presence, decoder) and read either from a JSON
// object, member by member in message order, or from a JSON array that holds
// the fields by position.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::browser_automation::cdp {

enum class Presence { Required, Optional, Defaulted };

template <typename R>
struct FieldSpec {
    std::string_view key;
    Presence presence;
    // Reads a present, non-null (for optional fields) value into the record.
    Result<void> (*decode)(const Json& value, R& record);
};

// Error texts shared by every record.
Error invalid_type(const Json& value, std::string_view expected);
Error missing_field(std::string_view key);

// The leaf readers.
Result<int32_t> decode_i32(const Json& value);
Result<std::string> decode_string(const Json& value);
Result<bool> decode_bool(const Json& value);
Result<std::vector<std::string>> decode_strings(const Json& value);

// Reads one record by its field table; `name` is the record's name as errors
// show it ("DomNode").
template <typename R>
Result<R> decode_record(const Json& value, std::string_view name, std::span<const FieldSpec<R>> fields)
{
    R record{};
    std::string expected = "struct " + std::string(name);
    if (value.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        for (auto it = value.begin(); it != value.end(); ++it) {
            for (size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].key != it.key())
                    continue;
                seen[i] = true;
                if (!(fields[i].presence == Presence::Optional && it->is_null()))
                    TRY(fields[i].decode(*it, record));
                break;
            }
        }
        for (size_t i = 0; i < fields.size(); ++i)
            if (!seen[i] && fields[i].presence == Presence::Required)
                return fail(missing_field(fields[i].key));
        return record;
    }
    if (value.is_array()) {
        if (value.size() > fields.size())
            return fail(Error(std::string("invalid length ") + std::to_string(value.size()) +
                              ", expected fewer elements in array"));
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i >= value.size()) {
                if (fields[i].presence == Presence::Required)
                    return fail(Error("invalid length " + std::to_string(i) + ", expected " + expected + " with " +
                                      std::to_string(fields.size()) + " elements"));
                continue;
            }
            const Json& element = value[i];
            if (!(fields[i].presence == Presence::Optional && element.is_null()))
                TRY(fields[i].decode(element, record));
        }
        return record;
    }
    return fail(invalid_type(value, expected));
}

// Reads a JSON array of records; the first element that fails fails the list.
template <typename R, typename Decode>
Result<std::vector<R>> decode_record_list(const Json& value, Decode decode_one)
{
    if (!value.is_array())
        return fail(invalid_type(value, "a sequence"));
    std::vector<R> out;
    out.reserve(value.size());
    for (const Json& element : value)
        out.push_back(TRY(decode_one(element)));
    return out;
}

}  // namespace pelunox::browser_automation::cdp
