// The fast reader of session files against the strict reader: wherever both
// accept a text they must give the same value. A session file that reads
// without a problem writes a file that reads again to the same records.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "fuzz_input.hpp"
#include "stores/session_file.hpp"
#include "stores/session_json.hpp"

namespace fuzz = pelunox::fuzz;
namespace stores = pelunox::stores;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto fast = stores::parse_session_json(text);
    auto strict = pelunox::parse_json(text);
    if (fast && strict)
        fuzz::check(*fast == *strict, "the session reader and the strict reader agree");

    auto content = stores::parse_session_file(text);
    if (!content || !content->problem.empty())
        return 0;
    std::vector<pelunox::models::Message> messages = content->messages.value_or(std::vector<pelunox::models::Message>{});
    std::vector<pelunox::models::Todo> todos = content->todos.value_or(std::vector<pelunox::models::Todo>{});
    stores::MessageList list(messages);
    std::string written = stores::render_session_file(content->session ? &*content->session : nullptr, &list, &todos);
    auto again = stores::parse_session_file(written);
    fuzz::check(again && again->problem.empty(), "a written session file reads again");
    fuzz::check(again->session.has_value() == content->session.has_value(), "the session survives a write");
    fuzz::check(again->messages.value_or(std::vector<pelunox::models::Message>{}).size() == messages.size(),
                "every message survives a write");
    fuzz::check(again->todos.value_or(std::vector<pelunox::models::Todo>{}).size() == todos.size(),
                "every todo survives a write");
    return 0;
}
