// Reading the extractor's and the merge review's replies, and the merge
// review's request.

#include <gtest/gtest.h>

#include "memory_extract/extracted_memory.hpp"
#include "memory_extract/merge_review.hpp"
#include "memory_extract/reply_json.hpp"

using namespace pelunox;
using namespace pelunox::memory_extract;

// Literal reply texts go through extract_json_object, parse_memories and parse_merge_batch, and
// the results are compared with hand-written values; merge_request is checked the other way round,
// as text built from items. The first two report a reply without JSON as an error with the same
// message, so rewording it breaks both tests. parse_merge_batch reports no error: an item it finds
// no decision for stays nullopt.
TEST(ExtractJsonObject, CutsTheFirstObjectThatParses)
{
    struct Case {
        const char* reply;
        const char* object;  // compact form; nullptr: no object
    };
    const Case cases[] = {
        {"Here you go:\n```json\n{\"memories\": [{\"kind\": \"fact\", \"body\": \"b\"}]}\n```\nDone.",
         R"({"memories":[{"kind":"fact","body":"b"}]})"},
        {R"(x {"a": "close } inside"} y)", R"({"a":"close } inside"})"},
        {R"({"a": "say \"}\" twice", "b": 1})", R"({"a":"say \"}\" twice","b":1})"},
        // Not JSON, then the first-to-last span fails, then the second object.
        {R"({not json} {"memories": []})", R"({"memories":[]})"},
        // Nested: the inner pair does not end the outer object.
        {R"(pre {"a": {"b": 2}} post {"c": 3})", R"({"a":{"b":2}})"},
        {"no braces at all", nullptr},
        {"trailing brace {", nullptr},
        {"{\"unclosed\": 1", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto r = extract_json_object(c.reply);
        // A null object marks a reply that must fail, and it has to be tested before c.object is
        // compared as text.
        if (!c.object) {
            ASSERT_FALSE(r) << c.reply;
            EXPECT_EQ(r.error().message(), "no JSON in extractor response");
        } else {
            ASSERT_TRUE(r) << c.reply;
            // The comparison is on the object written out again, so spacing in the reply does not
            // matter: {"a": {"b": 2}} compares as {"a":{"b":2}}.
            EXPECT_EQ(r->dump(), c.object) << c.reply;
        }
    }
}

// With a "memories" array, a missing or non-string kind becomes "fact", while an unknown string
// kind drops the entry; "Fact" is dropped too, as case counts. Bodies are trimmed and blank ones
// dropped, so seven entries leave three. Without such an array the whole object is flattened into
// facts under dotted paths. Only non-blank strings survive, array elements share their array's
// path, and the reply's order is kept: user.name comes before user.langs.
TEST(ParseMemories, KindsBodiesAndFlattenedFacts)
{
    using M = std::vector<ExtractedMemory>;
    struct Case {
        const char* reply;
        M expected;
    };
    const Case cases[] = {
        {R"({"memories": [{"kind": "preference", "body": "  likes tea "}, {"body": "no kind"},
                           {"kind": "opinion", "body": "dropped"}, {"kind": "task", "body": "   "},
                           {"kind": 3, "body": "number kind"}, "not an object", {"kind": "Fact", "body": "case"}]})",
         M{{"preference", "likes tea"}, {"fact", "no kind"}, {"fact", "number kind"}}},
        {R"({"memories": []})", M{}},
        {R"({"user": {"name": " Sara ", "langs": ["fa", " ", 7, "en"]}, "age": 30, "ok": true, "x": null})",
         M{{"fact", "user.name: Sara"}, {"fact", "user.langs: fa"}, {"fact", "user.langs: en"}}},
        {R"({"memories": "just a string"})", M{{"fact", "memories: just a string"}}},
    };
    for (const auto& c : cases) {
        auto r = parse_memories(c.reply);
        ASSERT_TRUE(r) << c.reply;
        EXPECT_EQ(*r, c.expected) << c.reply;
    }
    // Prose is an error, unlike the empty "memories" array above, which succeeds with an empty
    // list.
    auto none = parse_memories("I could not find anything durable.");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "no JSON in extractor response");
}

TEST(MergeReview, RequestNumbersItemsAndCandidates)
{
    memory::MemoryEntry tea;
    tea.kind = "preference";
    tea.tags = {"auto", "drinks"};
    tea.body = "Likes green tea";
    memory::MemoryEntry desk;
    desk.kind = "fact";
    desk.body = "Works at a standing desk";
    // The same entry is a candidate for both items, at index 0 in the first and index 1 in the
    // second, because candidate numbers restart with each item.
    std::vector<ReviewItem> items = {{{"preference", "Likes green tea with mint"}, {{tea, 0.5f}}},
                                     {{"fact", "Uses a standing desk"}, {{desk, 0.4f}, {tea, 0.36f}}}};
    std::string text = merge_request(items);
    // rfind with position 0 can match only at the start, so this is a prefix check. It pins the
    // blank lines, the "---" between candidates and the empty brackets for an entry without tags.
    EXPECT_EQ(text.rfind("You manage a memory store. 2 new memories were just extracted from a conversation.\n\n"
                         "Item 0:\nExisting similar memories:\n[0] kind=preference tags=[auto,drinks]\nLikes green tea"
                         "\n\nNew memory (kind preference): Likes green tea with mint\n\n\n"
                         "Item 1:\nExisting similar memories:\n[0] kind=fact tags=[]\nWorks at a standing desk\n---\n"
                         "[1] kind=preference tags=[auto,drinks]\nLikes green tea\n\n"
                         "New memory (kind fact): Uses a standing desk\n\n\nFor EVERY item decide",
                         0),
              0u)
        << text;
    EXPECT_TRUE(text.ends_with("\"action\": \"store\"|\"merge\"|\"skip\"}]}. Include every item.")) << text;
    // The similarity scores must stay out of the request; 0.5 is the first candidate's.
    EXPECT_EQ(text.find("0.5"), std::string::npos);
}

// The result has one slot per item, whatever the reply lists. "update" counts as a merge, while an
// unknown, missing or non-string action stores the memory. An index must be an integer within
// range: 5 of 2 items, -1, "0", 1.0 and 1e0 are all ignored, leaving their slots nullopt. When an
// index is repeated the last decision wins, so skip then merge gives Merge.
TEST(MergeReview, ParsesDecisions)
{
    using D = MergeDecision;
    struct Case {
        const char* reply;
        size_t items;
        Decisions expected;
    };
    const Case cases[] = {
        {R"({"decisions": [{"i": 0, "action": "update"}, {"i": 5, "action": "skip"}]})", 2, {D::Merge, std::nullopt}},
        {R"({"decisions": [{"i": 0, "action": "Skip"}, {"i": 1}, {"i": 2, "action": 4}]})", 3,
         {D::Store, D::Store, D::Store}},
        {R"({"decisions": [{"i": 1.0, "action": "skip"}, {"i": "0", "action": "skip"}, {"i": -1, "action": "skip"},
                           {"i": 1e0, "action": "skip"}]})",
         2, {std::nullopt, std::nullopt}},
        {R"({"decisions": [{"i": 0, "action": "skip"}, {"i": 0, "action": "merge"}]})", 1, {D::Merge}},
        {"no json", 2, {std::nullopt, std::nullopt}},
        {R"({"decisions": {"i": 0}})", 1, {std::nullopt}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_merge_batch(c.reply, c.items), c.expected) << c.reply;
    // The new body is the first argument but comes last in the merged text.
    EXPECT_EQ(merged_body_of("new", "old"), "old\nnew");
}
