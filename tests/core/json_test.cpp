#include <gtest/gtest.h>

#include <optional>

#include "core/json/json.hpp"
#include "core/json/json_member.hpp"

using namespace pelunox;

TEST(Json, StrictParseRefusesDuplicateMembersAtAnyDepth)
{
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {R"({"a":1,"b":2})", true},
        {R"({"a":1,"a":2})", false},
        {R"({"x":{"a":1,"a":2}})", false},
        {R"([{"a":1},{"a":2}])", true},
        {R"({"x":{"a":1},"y":{"a":1}})", true},
        {R"({"a":1} trailing)", false},
        {"  {\"a\":1}\n", true},
        {"\xEF\xBB\xBF{\"a\":1}", true},
        {"", false},
        {"{", false},
        {"[1e400]", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_json(c.text).has_value(), c.ok) << c.text;
    EXPECT_FALSE(parse_json(std::string_view("{}\0junk", 7)));
}

TEST(Json, StrictParseRefusesNestingDeeperThan512Levels)
{
    // Deep values are refused when read, not met later as a stack overflow
    // when they are written, compared or freed.
    auto arrays = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    auto objects = [](size_t n) {
        std::string t;
        for (size_t i = 0; i < n; ++i)
            t += R"({"a":)";
        return t + "1" + std::string(n, '}');
    };
    EXPECT_TRUE(parse_json(arrays(512)));
    EXPECT_TRUE(parse_json(objects(512)));
    EXPECT_FALSE(parse_json(objects(513)));
    auto deep = parse_json(arrays(1'000'000));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message(), "invalid JSON: nested deeper than 512 levels");
}

TEST(Json, TopLevelDuplicatesKeepTheLaterValueWhenAllowed)
{
    auto r = parse_json(R"({"k":1,"j":0,"k":2})", {.allow_top_level_duplicates = true});
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["k"], 2);
    EXPECT_FALSE(parse_json(R"({"k":{"a":1,"a":2}})", {.allow_top_level_duplicates = true}));
}

// The strict parse reads every text as the library's own parse does (the
// same value, members in their order; the same error for a broken text)
// and refuses a name given twice however many members its object has,
// wherever the second one lies.
TEST(Json, StrictParseReadsWhatTheLibraryReads)
{
    auto members = [](int n, const std::string& inner = "") {
        std::string t = "{";
        for (int i = 0; i < n; ++i)
            t += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + (i == n / 2 && !inner.empty() ? inner : "1");
        return t + "}";
    };
    const char* same[] = {
        "null",
        "true",
        " false ",
        "0",
        "-0",
        "-12",
        "18446744073709551615",
        "-9223372036854775808",
        "1.5e-3",
        R"("a\u00e9\ud83d\ude00\n")",
        "[]",
        "{}",
        R"([1,[2,[3,{}]],{"a":[]}])",
        R"({"z":1,"a":{"y":null,"b":[true,"s"]},"m":-1.25})",
        R"({"long member name past the short form":"x"})",
    };
    for (std::string text : same) {
        auto got = parse_json(text);
        ASSERT_TRUE(got) << text << ": " << got.error().message();
        EXPECT_EQ(got->dump(), Json::parse(text).dump()) << text;
    }
    for (const std::string& text : {members(16), members(17), members(40), members(40, members(30))}) {
        auto got = parse_json(text);
        ASSERT_TRUE(got) << text;
        EXPECT_EQ(got->dump(), Json::parse(text).dump());
    }
    for (std::string text : {"{\"a\":}", "[1,]", "tru", "\"\xff\"", "{\"a\" 1}", "[1] 2"}) {
        std::string expected;
        try {
            (void)Json::parse(text);
        } catch (const Json::exception& e) {
            expected = std::string("invalid JSON: ") + e.what();
        }
        auto got = parse_json(text);
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error().message(), expected) << text;
    }

    struct Case {
        std::string text;
        bool allow_top;
        std::optional<std::string> duplicate;
    };
    auto with = [&](int n, const std::string& extra) {
        std::string t = members(n);
        return t.substr(0, t.size() - 1) + "," + extra + "}";
    };
    const Case cases[] = {
        {with(16, R"("k3":2)"), false, "k3"},  // the seventeenth member, the last one searched in place
        {with(17, R"("k0":2)"), false, "k0"},  // past it, found in the object's set
        {with(40, R"("k39":2)"), false, "k39"},
        {with(40, R"("new":2)"), false, std::nullopt},
        {members(30, with(20, R"("k5":2)")), false, "k5"},  // inside a large member of a large object
        {members(30, with(20, R"("k5":2)")), true, "k5"},
        {with(20, R"("k1":2,"k2":{"k1":1})"), true, std::nullopt},
        {"[" + with(20, R"("k1":2)") + "," + members(20) + "]", false, "k1"},
        {"[" + members(20) + "," + members(20) + "]", false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = parse_json(c.text, {.allow_top_level_duplicates = c.allow_top});
        if (!c.duplicate) {
            EXPECT_TRUE(got) << c.text << ": " << got.error().message();
            continue;
        }
        ASSERT_FALSE(got) << c.text;
        EXPECT_EQ(got.error().message(), "duplicate member `" + *c.duplicate + "`") << c.text;
    }
    // Allowed at the top, the later value takes the earlier one's place.
    auto kept = parse_json(with(20, R"("k1":"later")"), {.allow_top_level_duplicates = true});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), 20u);
    EXPECT_EQ((*kept)["k1"], "later");
    EXPECT_EQ(std::next(kept->begin()).key(), "k1");
}

TEST(Json, PrettyFormKeepsOrderAndUtf8)
{
    Json v = Json::object();
    v["zeta"] = "سلام";
    v["alpha"] = Json::array();
    v["mid"] = Json::object();
    v["list"] = {1, 2};
    EXPECT_EQ(to_pretty_json(v),
              "{\n  \"zeta\": \"سلام\",\n  \"alpha\": [],\n  \"mid\": {},\n  \"list\": [\n    1,\n    2\n  ]\n}");
}

TEST(Json, FieldReaderChecksPresenceNullAndType)
{
    auto v = *parse_json(R"({"s":"x","n":null,"i":-3,"u":7,"b":true,"f":1.5})");
    FieldReader r(v);
    EXPECT_EQ(*r.get<std::string>("s"), "x");
    EXPECT_FALSE(r.get<std::string>("missing"));
    EXPECT_FALSE(r.get<std::string>("n"));
    EXPECT_FALSE(r.get_or<std::string>("n", "d"));
    EXPECT_EQ(*r.get_or<std::string>("missing", "d"), "d");
    EXPECT_FALSE(r.get_opt<std::string>("n")->has_value());
    EXPECT_FALSE(r.get<std::string>("i"));
    EXPECT_EQ(*r.get<int64_t>("i"), -3);
    EXPECT_FALSE(r.get<uint64_t>("i"));
    EXPECT_EQ(*r.get<uint32_t>("u"), 7u);
    EXPECT_FALSE(r.get<int64_t>("f"));
    EXPECT_EQ(*r.get<double>("u"), 7.0);
    EXPECT_TRUE(*r.get<bool>("b"));
    EXPECT_EQ(r.get<bool>("s").error().message(), "member `s`: expected a boolean, found a string");

    Json arr = Json::array();
    EXPECT_FALSE(FieldReader(arr).get_or<int>("x", 1));
}

TEST(Json, StringMembersOfWhatMayNotBeAnObject)
{
    const Json obj = Json::parse(R"({"name":"ada","count":3,"none":null,"empty":""})");
    struct Case {
        const Json& value;
        const char* key;
        std::optional<std::string> want;
    };
    const Json list = Json::array({"name"});
    const Json text = "name";
    const Case cases[] = {
        {obj, "name", "ada"},           {obj, "empty", ""},
        {obj, "count", std::nullopt},   {obj, "none", std::nullopt},
        {obj, "missing", std::nullopt}, {list, "name", std::nullopt},
        {text, "name", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string* ref = string_member(c.value, c.key);
        EXPECT_EQ(ref ? std::optional<std::string>(*ref) : std::nullopt, c.want);
        EXPECT_EQ(optional_string_member(c.value, c.key), c.want);
        EXPECT_EQ(string_member_or_empty(c.value, c.key), c.want.value_or(""));
    }
}
