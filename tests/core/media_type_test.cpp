// Content types as HTTP writes them: the type and parameters read, quoted
// values and a ";" inside them, what is refused, and which are JSON.

#include <gtest/gtest.h>

#include "core/text/media_type.hpp"

namespace pelunox {
namespace {

TEST(MediaType, ReadsTypesAndParameters)
{
    using Params = std::vector<std::pair<std::string, std::string>>;
    // A refused row leaves its parameters empty, and they are not compared: the loop moves on once
    // the parse is seen to give nothing.
    struct Case {
        const char* text;
        const char* essence;  // nullptr: refused
        // Compared as an ordered list of pairs, so a repeated name counts: "boundary=x;boundary=y"
        // must give both, x first.
        Params parameters;
    };
    // The type and the parameter names come back in lower case while values keep theirs. A bad
    // parameter is dropped alone, so "a=b c; d=e" still gives d, but a bad type refuses the whole
    // text.
    const Case cases[] = {
        {"application/json", "application/json", {}},
        {" Text/HTML ; Charset=UTF-8 ", "text/html", {{"charset", "UTF-8"}}},
        {"multipart/form-data; boundary=\"a;b \\\"c\"", "multipart/form-data", {{"boundary", "a;b \"c"}}},
        {"multipart/form-data;boundary=x;boundary=y", "multipart/form-data", {{"boundary", "x"}, {"boundary", "y"}}},
        {"text/plain; flag; q=1", "text/plain", {{"q", "1"}}},
        {"text/plain; a=\"unclosed", "text/plain", {}},
        {"text/plain; a=b c; d=e", "text/plain", {{"d", "e"}}},
        {"text/plain;", "text/plain", {}},
        {"application/vnd.api+json", "application/vnd.api+json", {}},
        {"text", nullptr, {}},
        {"/json", nullptr, {}},
        {"application/", nullptr, {}},
        {"application/js on", nullptr, {}},
        {"text/plain\r\nX-Evil: 1", nullptr, {}},
        {"", nullptr, {}},
    };
    for (const auto& c : cases) {
        auto t = parse_media_type(c.text);
        if (!c.essence) {
            EXPECT_FALSE(t) << c.text;
            continue;
        }
        // Stops the test when nothing was parsed, as the checks below dereference t.
        ASSERT_TRUE(t) << c.text;
        EXPECT_EQ(t->essence(), c.essence) << c.text;
        EXPECT_EQ(t->parameters, c.parameters) << c.text;
    }
    // The lookup takes the lower-case name however the header wrote it, and an absent name gives
    // nullopt, not an empty value.
    auto t = parse_media_type("multipart/form-data; BOUNDARY=x");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->parameter("boundary"), "x");
    EXPECT_EQ(t->parameter("charset"), std::nullopt);
}

TEST(MediaType, JsonTypes)
{
    // The "+json" suffix needs a name before it, so "application/+json" is not JSON. Text that is
    // no media type, such as "json", answers false.
    const std::pair<const char*, bool> cases[] = {
        {"application/json", true},
        {"Application/JSON; charset=utf-8", true},
        {"text/json", true},
        {"application/problem+json", true},
        {"application/vnd.api+json ; v=1", true},
        {"application/+json", false},
        {"application/jsonx", false},
        {"application/json-seq", false},
        {"text/plain", false},
        {"json", false},
        {"", false},
    };
    for (const auto& [text, json] : cases)
        EXPECT_EQ(is_json_media_type(text), json) << text;
}

}  // namespace
}  // namespace pelunox
