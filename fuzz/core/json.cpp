// The strict JSON reader and the records read from it: any text either
// fails with an error or gives the library's own value, whose written forms
// read back to the same value; every record that reads from the value
// writes a form that reads again.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/json.hpp"
#include "fuzz_input.hpp"
#include "models/message.hpp"
#include "models/provider.hpp"
#include "models/session.hpp"
#include "models/todo.hpp"
#include "models/usage.hpp"

namespace {

using pelunox::Json;
namespace fuzz = pelunox::fuzz;

template <typename T>
void read_record(const Json& value)
{
    auto record = T::from_json(value);
    if (!record)
        return;
    auto again = T::from_json(record->to_json());
    fuzz::check(again.has_value(), "a record read from JSON writes JSON that reads again");
}

void read_records(const Json& value)
{
    read_record<pelunox::models::Session>(value);
    read_record<pelunox::models::Message>(value);
    read_record<pelunox::models::Todo>(value);
    read_record<pelunox::models::Provider>(value);
    read_record<pelunox::models::Model>(value);
    if (auto usage = pelunox::models::usage_from_json(value)) {
        Json written;
        pelunox::models::to_json(written, *usage);
        fuzz::check(pelunox::models::usage_from_json(written).has_value(), "usage writes JSON that reads again");
    }
    (void)pelunox::models::messages_from_json(Json(value));
    (void)pelunox::models::todos_from_json(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto strict = pelunox::parse_json(text);
    auto lenient = pelunox::parse_json(text, {.allow_top_level_duplicates = true});
    if (strict) {
        fuzz::check(lenient && *lenient == *strict, "top-level duplicates allowed accepts what strict accepts");
        // A text without a name given twice reads as the library reads it,
        // members in their order, whichever way the reader took.
        const Json library = Json::parse(text, nullptr, false);
        fuzz::check(!library.is_discarded() && library.dump() == strict->dump(),
                    "the strict reader reads the library's value");
    }
    if (!lenient)
        return 0;

    for (const auto& written : {pelunox::to_pretty_json(*lenient), pelunox::to_compact_json(*lenient)}) {
        auto back = pelunox::parse_json(written, {.allow_top_level_duplicates = true});
        fuzz::check(back && *back == *lenient, "written JSON reads back to the same value");
    }

    read_records(*lenient);
    if (lenient->is_array())
        for (const auto& element : *lenient)
            read_records(element);
    else if (lenient->is_object())
        for (const auto& [key, member] : lenient->items())
            read_records(member);
    return 0;
}
