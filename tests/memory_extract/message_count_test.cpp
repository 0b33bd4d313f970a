// The count of a session's user and assistant messages that the triggers
// compare with the watermark: a count that goes on from the last one agrees
// with counting the whole list, whatever happened to the list in between.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "memory_extract/triggers.hpp"
#include "stores/ids.hpp"

using namespace pelunox;

namespace {

models::Message message(const std::string& id, const std::string& role)
{
    models::Message m;
    m.id = id;
    m.role = role;
    return m;
}

uint64_t walked(const std::vector<models::Message>& v)
{
    uint64_t n = 0;
    for (const auto& m : v)
        n += m.role == "user" || m.role == "assistant";
    return n;
}

TEST(TurnMessageCount, GoesOnFromTheLastCountOnlyWhileItsPlaceHolds)
{
    using Change = void (*)(std::vector<models::Message>&);
    struct Case {
        const char* name;
        Change change;
    };
    static int next = 0;
    const std::vector<Case> cases = {
        {"nothing new", [](std::vector<models::Message>&) {}},
        {"a turn appended",
         [](std::vector<models::Message>& v) {
             v.push_back(message(fmt::format("c{}", next++), "user"));
             v.push_back(message(fmt::format("c{}", next++), "assistant"));
         }},
        {"a system note appended",
         [](std::vector<models::Message>& v) { v.push_back(message(fmt::format("c{}", next++), "system")); }},
        {"truncated to its first message",
         [](std::vector<models::Message>& v) { v.resize(1); }},
        {"truncated, then as many messages as before sent again",
         [](std::vector<models::Message>& v) {
             size_t n = v.size();
             v.resize(1);
             while (v.size() < n)
                 v.push_back(message(fmt::format("c{}", next++), "system"));
         }},
        {"a message taken out of the middle",
         [](std::vector<models::Message>& v) { v.erase(v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2)); }},
        {"the newest message taken out",
         [](std::vector<models::Message>& v) { v.pop_back(); }},
        {"emptied", [](std::vector<models::Message>& v) { v.clear(); }},
    };
    for (const auto& c : cases) {
        // Each case on a session of its own, counted once before the change.
        const std::string sid = stores::new_id();
        std::vector<models::Message> v;
        for (int i = 0; i < 9; ++i)
            v.push_back(message(fmt::format("c{}", next++), i % 3 == 0 ? "user" : i % 3 == 1 ? "assistant" : "system"));
        ASSERT_EQ(memory_extract::counted_turn_messages(sid, v), walked(v)) << c.name;
        c.change(v);
        EXPECT_EQ(memory_extract::counted_turn_messages(sid, v), walked(v)) << c.name;
        // And once more after a further turn.
        v.push_back(message(fmt::format("c{}", next++), "assistant"));
        EXPECT_EQ(memory_extract::counted_turn_messages(sid, v), walked(v)) << c.name << ", then a reply";
    }
}

}  // namespace
