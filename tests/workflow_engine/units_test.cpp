// The engine's pure parts: templating, the run registry, the two routes,
// the report choice and the deliver_to split.
#include <gtest/gtest.h>

#include "workflow_engine/context_bag.hpp"
#include "workflow_engine/routes.hpp"
#include "workflow_engine/run_registry.hpp"
#include "workflow_engine/walk.hpp"

namespace pelunox::workflow_engine {
namespace {

// Pins the rules for placeholders: names are trimmed, an unknown name leaves nothing, and an
// unclosed or empty placeholder stays as literal text.
TEST(ContextBag, SubstituteTable)
{
    struct Row {
        const char* text;
        Json bag;
        const char* want;
    };
    // Text values go in bare and other values as compact JSON, so 7 gives n=7 and null gives null.
    // Keys are flat: "a.b" finds a key spelled that way and never descends into a nested object.
    // The pass runs once, so a value of "${y}" is not expanded again. In "${a${b}}" the name runs
    // up to the first closing brace, is unknown, and only the last brace is left.
    const Row rows[] = {
        {"n=${tag}", {{"tag", 7}}, "n=7"},
        {"n=${tag}", {{"tag", "ok"}}, "n=ok"},
        {"n=${ tag }", {{"tag", "ok"}}, "n=ok"},
        {"a${missing}b", Json::object(), "ab"},
        {"x${}y", {{"", "z"}}, "x${}y"},
        {"$tag", {{"tag", "ok"}}, "$tag"},
        {"${tag", {{"tag", "ok"}}, "${tag"},
        {"{tag}", {{"tag", "ok"}}, "{tag}"},
        {"${a${b}}", Json::object(), "}"},
        {"${a.b}", {{"a.b", "v"}}, "v"},
        {"${a.b}", {{"a", {{"b", "v"}}}}, ""},
        {"${x}", {{"x", "${y}"}, {"y", "z"}}, "${y}"},
        {"${o}", {{"o", {{"k", 1}}}}, "{\"k\":1}"},
        {"${n} ${b} ${z}", {{"n", nullptr}, {"b", true}, {"z", Json::array({1, "a"})}}, "null true [1,\"a\"]"},
        {"${}${v}", {{"v", "w"}}, "${}w"},
        {"no placeholders", Json::object(), "no placeholders"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ContextBag::seed(row.bag).substitute(row.text), row.want) << row.text;
}

TEST(ContextBag, SeedAndSubstituteValue)
{
    // Only an object can fill a bag; an array, a text or null gives an empty one instead of an
    // error.
    for (const Json& v : {Json::array({1}), Json("t"), Json(), Json::object()})
        EXPECT_TRUE(ContextBag::seed(v).map().empty());
    auto bag = ContextBag::seed(Json{{"n", 5}, {"s", "x"}});
    // Placeholders are replaced in text values at any depth shown here, including list items,
    // while object keys stay as written. A replaced text stays text: "${n}" with n = 5 becomes
    // "5", not the number 5.
    Json in = {{"num", 5}, {"t", "${n}"}, {"list", Json::array({"${s}", true, nullptr})}, {"${s}", "k"}};
    Json out = substitute_value(bag, in);
    EXPECT_EQ(to_compact_json(out), R"({"num":5,"t":"5","list":["x",true,null],"${s}":"k"})");
}

TEST(RunRegistry, ConversationsAndCancel)
{
    RunRegistry reg;
    EXPECT_EQ(reg.cancel_convo("tg", "1"), 0u);
    EXPECT_TRUE(reg.conversation("tg", "1").empty());

    // Each registration hands back the run's cancel flag, which the test keeps so that it can read
    // it after later calls.
    auto a = reg.register_run("a");
    auto b = reg.register_run("b");
    auto c = reg.register_run("c");
    // Binding the same run twice must list it once, and the list keeps the order of binding.
    reg.bind("tg", "1", "a");
    reg.bind("tg", "1", "a");
    reg.bind("tg", "1", "b");
    reg.bind("tg", "2", "c");
    // A binding with an empty channel or an empty peer must not put c into the conversation tg/1.
    reg.bind("", "1", "c");
    reg.bind("tg", "", "c");
    EXPECT_EQ(reg.conversation("tg", "1"), (std::vector<std::string>{"a", "b"}));

    // A finished run no longer counts for cancelling, so of a and b only a is flagged and the
    // count is 1. Finishing an unknown id does nothing.
    reg.finish("b");
    reg.finish("nobody");
    EXPECT_EQ(reg.cancel_convo("tg", "1"), 1u);
    EXPECT_TRUE(a->load());
    EXPECT_FALSE(b->load());
    EXPECT_FALSE(c->load());  // the other peer's run keeps going
    // Cancelling only raises the flag; a stays bound until it finishes.
    EXPECT_EQ(reg.conversation("tg", "1"), (std::vector<std::string>{"a"}));

    // A new registration replaces the flag; any registration prunes the
    // runs no longer live from every conversation.
    auto a2 = reg.register_run("a");
    // The old holder of the flag still sees its cancel, while the new run under the same id starts
    // uncancelled.
    EXPECT_FALSE(a2->load());
    EXPECT_TRUE(a->load());
    reg.finish("a");
    reg.finish("c");
    reg.register_run("d");
    EXPECT_TRUE(reg.conversation("tg", "1").empty());
    EXPECT_TRUE(reg.conversation("tg", "2").empty());
}

// Fills only the three fields the time route is tested on; the rest of the date stays zero, so it
// is no real calendar day.
std::tm at(int wday, int hour, int minute)
{
    std::tm t{};
    t.tm_wday = wday;
    t.tm_hour = hour;
    t.tm_min = minute;
    return t;
}

models::Node node_with(Json extra)
{
    models::Node n;
    n.id = "r";
    n.kind = "route.time";
    n.extra = std::move(extra);
    return n;
}

TEST(Routes, TimeTable)
{
    // These follow tm_wday, which counts from Sunday as 0.
    const int sun = 0, mon = 1, sat = 6;
    struct Row {
        Json extra;
        std::tm now;
        const char* want;
    };
    // Day names match in any case, short or in full, but "sa" is too short and the number 6 is no
    // day name. An empty list lets no day through, whereas "days" given as plain text is ignored.
    // Both ends of a window count as inside: 18:00 is in and 18:01 is out. A window without a dash
    // is ignored too, and when both settings are given, both must hold.
    const Row rows[] = {
        {{{"days", {"sat", "sun"}}}, at(mon, 12, 0), "out"},
        {{{"days", {"sat", "sun"}}}, at(sun, 12, 0), "in"},
        {{{"days", {"Saturday"}}}, at(sat, 12, 0), "in"},
        {{{"days", {"SAT"}}}, at(sat, 12, 0), "in"},
        {{{"days", {"sa"}}}, at(sat, 12, 0), "out"},
        {{{"days", {6, "mon"}}}, at(sat, 12, 0), "out"},
        {{{"days", Json::array()}}, at(sat, 12, 0), "out"},
        {{{"days", "sat,sun"}}, at(mon, 12, 0), "in"},
        {{{"window", "08:00-18:00"}}, at(mon, 8, 0), "in"},
        {{{"window", "08:00-18:00"}}, at(mon, 18, 0), "in"},
        {{{"window", "08:00-18:00"}}, at(mon, 7, 59), "out"},
        {{{"window", "08:00-18:00"}}, at(mon, 18, 1), "out"},
        {{{"window", "08:00 - 18:00"}}, at(mon, 12, 0), "in"},
        // A window whose end precedes its start spans midnight.
        {{{"window", "22:00-06:00"}}, at(mon, 23, 30), "in"},
        {{{"window", "22:00-06:00"}}, at(mon, 3, 0), "in"},
        {{{"window", "22:00-06:00"}}, at(mon, 6, 0), "in"},
        {{{"window", "22:00-06:00"}}, at(mon, 12, 0), "out"},
        {{{"window", "22:00-06:00"}}, at(mon, 21, 59), "out"},
        // Single-digit hours read as times of day.
        {{{"window", "8:00-18:00"}}, at(mon, 9, 30), "in"},
        {{{"window", "8:00-18:00"}}, at(mon, 7, 30), "out"},
        {{{"window", "-12:00"}}, at(mon, 0, 0), "in"},
        {{{"window", "-12:00"}}, at(mon, 12, 1), "out"},
        {{{"window", "12:00-"}}, at(mon, 13, 0), "out"},
        {{{"window", "0800"}}, at(mon, 3, 0), "in"},
        {Json(), at(mon, 3, 0), "in"},
        {{{"days", {"mon"}}, {"window", "09:00-17:00"}}, at(mon, 17, 30), "out"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(time_route(node_with(row.extra), row.now), row.want)
            << to_compact_json(row.extra) << " at " << row.now.tm_wday << " " << row.now.tm_hour << ":"
            << row.now.tm_min;
}

TEST(Routes, ConditionTable)
{
    struct Row {
        Json extra;
        Json bag;
        const char* want;
    };
    // The field is a plain key and is not templated: "${peer}" finds nothing, reads as empty text
    // and so matches "^$". A number reads as empty text as well, which is why 5 fails the pattern
    // "5". The pattern may match anywhere in the value unless anchored, and one that does not
    // compile gives "out".
    const Row rows[] = {
        {Json(), Json::object(), "in"},
        {{{"field", "v"}, {"pattern", "5"}}, {{"v", 5}}, "out"},
        {{{"field", "v"}, {"pattern", "^$"}}, {{"v", 5}}, "in"},
        {{{"field", "v"}, {"pattern", "yes"}}, {{"v", "well yes indeed"}}, "in"},
        {{{"field", "v"}, {"pattern", "^yes$"}}, {{"v", "well yes indeed"}}, "out"},
        {{{"field", "v"}, {"pattern", "^yes$"}}, {{"v", "yes"}}, "in"},
        {{{"field", "v"}, {"pattern", "("}}, {{"v", "("}}, "out"},
        {{{"field", "v"}, {"pattern", "(?i)YES"}}, {{"v", "yes"}}, "in"},
        {{{"field", "v"}, {"pattern", "YES"}}, {{"v", "yes"}}, "out"},
        {{{"field", "v"}, {"pattern", "^\\p{Greek}+$"}}, {{"v", "αβγ"}}, "in"},
        {{{"field", "${peer}"}, {"pattern", "^$"}}, {{"peer", "p"}}, "in"},
        {{{"field", "a.result"}, {"pattern", "ok"}}, {{"a.result", "ok"}}, "in"},
    };
    for (const auto& row : rows) {
        models::Node n;
        n.kind = "route.condition";
        n.extra = row.extra;
        EXPECT_EQ(condition_route(n, ContextBag::seed(row.bag)), row.want) << to_compact_json(row.extra);
    }
}

TEST(Report, ChoiceRows)
{
    // The last hop is b, so b.result is the only node result that can become the report.
    std::vector<models::Hop> hops = {{"a", "done", "t"}, {"b", "done", "t"}};
    struct Row {
        Json bag;
        bool with_hops;
        const char* want;
    };
    // The order is a non-empty text "report", then "result", then the last hop's result, then
    // empty text. An empty text falls through to the next choice, but a null "result" does not and
    // is written as "null". With report = 5 the number is passed over and "r" wins.
    const Row rows[] = {
        {{{"report", "Done"}, {"result", "r"}}, true, "Done"},
        {{{"report", ""}, {"result", "r"}}, true, "r"},
        {{{"report", ""}, {"b.result", "last"}}, true, "last"},
        {{{"report", 5}, {"result", "r"}}, true, "r"},
        {{{"result", {{"k", 1}}}}, true, "{\"k\":1}"},
        {{{"result", nullptr}}, true, "null"},
        {{{"result", ""}, {"b.result", {1, 2}}}, true, "[1,2]"},
        {{{"a.result", "first"}}, true, ""},
        {Json::object(), false, ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(walk::choose_report(ContextBag::seed(row.bag), row.with_hops ? hops : std::vector<models::Hop>{}),
                  row.want)
            << to_compact_json(row.bag);
}

// The split is at the last bar, so a channel part may itself contain bars; a target without one
// gives no pair.
TEST(Report, DeliverToSplit)
{
    auto one = walk::split_target("tg|123");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->first, "tg");
    EXPECT_EQ(one->second, "123");
    auto two = walk::split_target("a|b|c");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->first, "a|b");
    EXPECT_EQ(two->second, "c");
    EXPECT_FALSE(walk::split_target("abc"));
}

}  // namespace
}  // namespace pelunox::workflow_engine
