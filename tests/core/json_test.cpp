#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "core/json/json_member.hpp"
#include "core/json/json_text.hpp"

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

// Whether two values are the same, kind for kind: the library's == takes
// 1 and 1u, or 1 and 1.0, for equal.
bool same_kinds(const Json& a, const Json& b)
{
    if (a.type() != b.type() || a.size() != b.size())
        return false;
    if (a.is_object()) {
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
            if (i.key() != j.key() || !same_kinds(*i, *j))
                return false;
        return true;
    }
    if (a.is_array()) {
        for (size_t i = 0; i < a.size(); ++i)
            if (!same_kinds(a[i], b[i]))
                return false;
        return true;
    }
    return a == b;
}

// Plain texts are read without the library's lexer, the rest by it; either
// way the value is the library's, number kinds and member order included,
// also when the plain reading gives up deep inside a text.
TEST(Json, StrictParseMakesTheLibrarysValuesByEitherWay)
{
    const std::string deep = std::string(70, '[') + "1" + std::string(70, ']');
    const std::string answer =
        R"({"result":{"content":[{"type":"text","text":"hello"}],"isError":false},"jsonrpc":"2.0","id":17})";
    const std::string texts[] = {
        answer,
        "0",
        "-0",
        "7",
        "-7",
        "123456789012345678",
        "-123456789012345678",
        "1234567890123456789",  // past the plain reading's digits
        "18446744073709551615",
        "-9223372036854775808",
        R"([0,-0,1,-1,2.5,1e3,-1E-2])",
        " \t\r\n{ \"a\" : [ 1 , true , false , null , \"s\" ] , \"b\" : { } , \"c\" : [ ] }\n",
        R"({"b":1,"a":2,"c":{"z":[],"y":{}}})",
        R"({"text":"line\nbreak"})",  // an escape in a string
        R"({"text":"caf\u00e9"})",
        "{\"text\":\"caf\xC3\xA9\"}",              // a byte past ASCII
        R"({"a":{"b":[1,2,{"c":"x","d":1.5}]}})",  // a number of the full parse's, deep inside
        R"([[[[{"k":[{"k":[{"k":"\"q\""}]}]}]]]])",
        deep,
        std::string(64, '[') + std::string(64, ']'),
        "\xEF\xBB\xBF{\"a\":1}",
        R"("")",
        R"({"":""})",
    };
    for (const std::string& text : texts) {
        auto got = parse_json(text);
        ASSERT_TRUE(got) << text << ": " << got.error().message();
        const Json expected = Json::parse(text);
        EXPECT_TRUE(same_kinds(*got, expected)) << text << ": " << got->dump() << " against " << expected.dump();
        EXPECT_EQ(got->dump(), expected.dump()) << text;
    }
    // What the plain reading cannot take is refused as the full parse words it.
    for (std::string text : {"01", "-", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "[1] 2", "nul", "\"a", "{\"a\":1,\"a\":2}",
                             "[1,{\"a\":[1,2],\"b\":}]", "\"tab\there\"", " "}) {
        auto got = parse_json(text);
        ASSERT_FALSE(got) << text;
        std::string expected = "duplicate member `a`";
        try {
            (void)Json::parse(text);
        } catch (const Json::exception& e) {
            expected = std::string("invalid JSON: ") + e.what();
        }
        EXPECT_EQ(got.error().message(), expected) << text;
    }
    // And what follows is read afresh.
    auto after = parse_json(answer);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->dump(), Json::parse(answer).dump());
}

// A thread's parses share the buffers of their open containers: what one
// parse left behind, cut short by an error or a name given twice or past the
// large-object set, shows in none of the next ones.
TEST(Json, StrictParseStartsEachTextAfresh)
{
    auto members = [](int n) {
        std::string t;
        for (int i = 0; i < n; ++i)
            t += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
        return t;
    };
    struct Step {
        std::string text;
        std::optional<std::string> value;  // the compact form read, nothing when refused
    };
    const Step steps[] = {
        {R"({"a":{"b":[1,{"c":2},)", std::nullopt},  // cut short three levels down
        {R"({"b":2})", R"({"b":2})"},
        {R"([[1,2],{"x":[3]}])", R"([[1,2],{"x":[3]}])"},
        {"{" + members(20) + ",\"k3\":0", std::nullopt},  // a set of names, then cut short
        {"{" + members(3) + "}", "{" + members(3) + "}"},
        {R"({"a":{"k1":1,"k1":2}})", std::nullopt},
        {R"({"a":{"k1":1},"k1":{"k1":[]}})", R"({"a":{"k1":1},"k1":{"k1":[]}})"},
        {std::string(300, '[') + std::string(300, ']'), std::string(300, '[') + std::string(300, ']')},
        {"[{" + members(100), std::nullopt},  // a long object in an array, cut short
        {R"([{"a":[true,null,"s"]},-1.5,[]])", R"([{"a":[true,null,"s"]},-1.5,[]])"},
    };
    for (const auto& step : steps) {
        auto got = parse_json(step.text);
        if (!step.value) {
            EXPECT_FALSE(got) << step.text.substr(0, 80);
            continue;
        }
        ASSERT_TRUE(got) << step.text.substr(0, 80) << ": " << got.error().message();
        EXPECT_EQ(got->dump(), *step.value);
    }
    // A long array and a large object, and after them small ones again.
    std::string long_array = "[";
    for (int i = 0; i < 5000; ++i)
        long_array += (i ? "," : "") + std::to_string(i);
    long_array += "]";
    auto got = parse_json(long_array);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), 5000u);
    EXPECT_EQ(got->back(), 4999);
    got = parse_json("{" + members(300) + "}");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), 300u);
    EXPECT_EQ((*got)["k299"], 299);
    got = parse_json(R"({"k0":[0],"k1":{}})");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->dump(), R"({"k0":[0],"k1":{}})");
}

// The compact writer of request bodies writes the bytes the library's dump
// writes, for every kind of value.
TEST(Json, CompactWriterWritesTheLibrarysBytes)
{
    Json binary = Json::binary({1, 2, 3}, 7);
    const Json values[] = {
        nullptr,
        true,
        false,
        0,
        -1,
        std::numeric_limits<int64_t>::min(),
        std::numeric_limits<int64_t>::max(),
        std::numeric_limits<uint64_t>::max(),
        1.0,
        -0.0,
        1.5e-300,
        1e100,
        0.1,
        "",
        "plain",
        "quote \" backslash \\ tab \t nul " + std::string(1, '\0') + " \x1f \x7f",
        "non-ASCII \u0633\u0644\u0627\u0645 \U0001F600",
        std::string("broken \xff\xfe and \xe2\x82 cut"),
        Json::array(),
        Json::object(),
        Json::parse(R"([1,[2,[3,{}]],{"a":[]},"x",2.5])"),
        Json::parse(R"({"z":1,"a":{"y":null,"b":[true,"s"]},"m":-1.25,"e":{}})"),
        Json{{std::string("key \xc3 broken"), 1}, {"k\"q", {1, "two", nullptr}}},
        binary,
        Json{{"bytes", binary}, {"n", 3}},
    };
    for (const auto& v : values) {
        std::string out = "prefix";
        json_text::append_compact(out, v);
        EXPECT_EQ(out, "prefix" + to_compact_json(v));
    }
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
