// Live previews of final answers and file writes while tool arguments stream.
#include <gtest/gtest.h>

#include "llm/live_preview.hpp"
#include "llm/parser.hpp"

using namespace pelunox;
using namespace pelunox::llm;
using namespace pelunox::llm::stream;

namespace {

// Feeds the pieces of a final_answer's arguments; returns each AnswerDelta.
std::vector<std::string> answer_deltas(const std::vector<std::string>& pieces)
{
    // One preview serves all the pieces because it remembers how much it has already emitted. A
    // new one per piece would repeat the text from the start.
    LivePreview preview;
    std::string args;
    std::vector<std::string> out;
    for (const auto& p : pieces) {
        args += p;
        std::vector<StreamEvent> events;
        // The preview is given the whole argument text so far, not just the new piece, and works
        // out the new part itself.
        preview.final_answer(args, events);
        // std::get throws when the event holds another type, so a stray event fails the test
        // instead of being skipped.
        for (auto& e : events)
            out.push_back(std::get<AnswerDelta>(e).text);
    }
    return out;
}

// Returns whole events, unlike answer_deltas, because the id, tool and path change along with the
// text and are compared too.
std::vector<FileWriteDelta> write_deltas(std::string_view tool, const std::vector<std::string>& pieces)
{
    LivePreview preview;
    std::string args;
    std::vector<FileWriteDelta> out;
    for (const auto& p : pieces) {
        args += p;
        std::vector<StreamEvent> events;
        preview.write_delta(tool, args, events);
        for (auto& e : events)
            out.push_back(std::get<FileWriteDelta>(e));
    }
    return out;
}

}  // namespace

TEST(PartialDecoding, ReadersFollowTheEscapeRules)
{
    // The reader takes the first value in the object and only if it is a string. Text stops before
    // an escape that is cut short or a surrogate without its partner, so nothing half decoded is
    // shown. Escapes it does not translate, such as \/ and \b, keep their backslash. An empty
    // string counts as no answer yet.
    struct Case {
        const char* text;
        std::optional<std::string> value;
    } answers[] = {
        {R"({"answer": "Hel)", "Hel"},
        {R"({"answer": "a\nb\"c\\d\te\/f\bg")", "a\nb\"c\\d\te\\/f\\bg"},
        {R"({"answer": "x\)", "x"},
        {R"({"answer": "x\u00)", "x"},
        {R"({"answer": "x\u00e9y")", "x\xc3\xa9y"},
        {R"({"answer": "x\u+0e9y")", "x\xc3\xa9y"},
        {R"({"answer": "x\ud83d)", "x"},
        {R"({"answer": "x\ud83d\ude00")", "x\xf0\x9f\x98\x80"},
        {R"({"answer": "x\ud83dzzzzzz")", "x"},
        {R"({"answer": "x\ude00y")", "x"},
        {R"({"answer": "x\uzzzzy")", "x"},
        {R"({"answer": ")", std::nullopt},
        {R"({"answer": "")", std::nullopt},
        {R"({"answer": 42, "b": "s"})", std::nullopt},
        {R"({"a:b": "v")", std::nullopt},  // the colon inside the key is taken as the separator
        {R"(no object)", std::nullopt},
    };
    for (const auto& c : answers)
        EXPECT_EQ(partial_answer_value(c.text), c.value) << c.text;

    EXPECT_EQ(partial_kv_string(R"({"path" : "a/b", "content": "x)", "path"), "a/b");
    // Unlike the answer reader, this one reports an opened but empty string as "", so a caller can
    // tell a value that has begun from a missing key.
    EXPECT_EQ(partial_kv_string(R"({"path": ")", "path"), "");
    EXPECT_EQ(partial_kv_string(R"({"path")", "path"), std::nullopt);
    // The first "path" key settles the search: its value is a number, and the nested string
    // further on is not used instead.
    EXPECT_EQ(partial_kv_string(R"({"path": 5, "x": {"path": "b"}})", "path"), std::nullopt);
    // The first "path" here is a value, with no colon after it, so the search moves on to the real
    // key.
    EXPECT_EQ(partial_kv_string(R"({"note": "path", "path": "b"})", "path"), "b");
    EXPECT_EQ(partial_kv_string(R"({"content": "x"})", "path"), std::nullopt);
}

TEST(AnswerPreview, EmitsOnlyNewCharacters)
{
    // The raw literals carry a backslash and an n, as JSON does; the delta holds the single
    // decoded newline.
    EXPECT_EQ(answer_deltas({R"({"answer": "Hel)", R"(lo\nWor)", R"(ld"})"}),
              (std::vector<std::string>{"Hel", "lo\nWor", "ld"}));
    // A piece that ends after a backslash holds the escape back.
    EXPECT_EQ(answer_deltas({R"({"a":"ab\)", R"(ncd)"}), (std::vector<std::string>{"ab", "\ncd"}));
    // A cut \u escape and a cut surrogate pair wait for their rest.
    EXPECT_EQ(answer_deltas({R"({"a":"x\u00)", R"(e9\ud83d)", R"(\ude00!")"}),
              (std::vector<std::string>{"x", "\xc3\xa9", "\xf0\x9f\x98\x80!"}));
    // An invalid escape stops the answer for the rest of the call.
    EXPECT_EQ(answer_deltas({R"({"a":"ok\uXYZW)", R"(more")"}), (std::vector<std::string>{"ok"}));
    // Only the first value is considered. It is a number, so the string after it is never
    // previewed.
    EXPECT_TRUE(answer_deltas({R"({"n": 1, "a": "text"})"}).empty());
}

TEST(AnswerPreview, EverySplitOfTheArgumentsGivesTheSameText)
{
    // Escapes, surrogates and multi-byte characters, cut at every byte.
    const std::string args =
        R"({"answer": "Tab\there \"q\" back\\slash \u00e9t\u00E9 \ud83d\ude00 )"
        "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 \xf0\x9f\x8c\x8d" R"( end"})";
    // The JSON library decodes the complete text and serves as an independent reference for the
    // streaming decoder.
    const std::string expected = Json::parse(args)["answer"].get<std::string>();
    // Whole, and byte by byte.
    std::vector<std::string> bytes;
    // Single bytes also split the Arabic letters and the emoji, so the preview has to wait for the
    // rest of a character.
    for (char c : args)
        bytes.emplace_back(1, c);
    std::string joined;
    for (const auto& d : answer_deltas(bytes))
        joined += d;
    EXPECT_EQ(joined, expected);
    // Starting at 1 and stopping before the size keeps both pieces non-empty, and covers a cut
    // inside each escape.
    for (size_t cut = 1; cut < args.size(); ++cut) {
        std::string text;
        for (const auto& d : answer_deltas({args.substr(0, cut), args.substr(cut)}))
            text += d;
        ASSERT_EQ(text, expected) << "cut at " << cut;
        // What is shown after the first piece is the oracle's prefix.
        auto first = answer_deltas({args.substr(0, cut)});
        std::string shown = first.empty() ? "" : first[0];
        // The stateful preview and the stateless reader must agree on each prefix. No event and no
        // value both count as empty text here.
        EXPECT_EQ(shown, partial_answer_value(args.substr(0, cut)).value_or("")) << cut;
        // Text already shown cannot be taken back, so it must be a true beginning of the final
        // answer.
        EXPECT_EQ(expected.compare(0, shown.size(), shown), 0) << cut;
    }
}

TEST(WritePreview, AnnouncesThenStreamsContent)
{
    auto d = write_deltas("write_file", {R"({"path": "docs/no)", R"(tes.txt", "content": "li)",
                                         R"(ne 1\nli)", R"(ne 2"})"});
    // ASSERT stops the test on a wrong count; the indexing below would otherwise read past the
    // end.
    ASSERT_EQ(d.size(), 4u);
    // The first event carries no content and only announces the write. The id is built from the
    // tool name, with dashes for underscores, and the path as known so far. It therefore changes
    // from docs/no to docs/notes.txt once the path is complete.
    EXPECT_EQ(d[0], (FileWriteDelta{"running-write-file-docs/no", "write_file", "docs/no", ""}));
    EXPECT_EQ(d[1], (FileWriteDelta{"running-write-file-docs/notes.txt", "write_file", "docs/notes.txt", "li"}));
    EXPECT_EQ(d[2].delta, "ne 1\nli");
    EXPECT_EQ(d[3].delta, "ne 2");

    // Content before path: "pending" until the path arrives.
    auto p = write_deltas("append_to_file", {R"({"content": "ab)", R"(c", "path": "x.md"})"});
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0], (FileWriteDelta{"running-append-to-file-pending", "append_to_file", "", "ab"}));
    // The emitted count survives the change of id: "ab" was sent under "pending", so only "c"
    // follows under the real path.
    EXPECT_EQ(p[1], (FileWriteDelta{"running-append-to-file-x.md", "append_to_file", "x.md", "c"}));

    // edit_file previews new_string, not old_string.
    auto e = write_deltas("edit_file", {R"({"path":"a.c","old_string":"x",)", R"("new_string":"yz"})"});
    ASSERT_EQ(e.size(), 2u);
    // The path is enough to announce the edit; the old_string value already present must not
    // appear as its content.
    EXPECT_EQ(e[0].delta, "");
    EXPECT_EQ(e[1], (FileWriteDelta{"running-edit-file-a.c", "edit_file", "a.c", "yz"}));

    // Tools that do not write files produce no preview, even when their arguments have the same
    // keys.
    EXPECT_TRUE(write_deltas("read_file", {R"({"path":"a","content":"b"})"}).empty());
    // Characters, not bytes: a completed multi-byte character comes once.
    auto m = write_deltas("write_file", {R"({"path":"p","content":")" "\xd8", "\xb3" R"(")"});
    // The first piece ends in the middle of a two-byte letter and gives no event at all, not even
    // an empty announcement, so one event remains.
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].delta, "\xd8\xb3");
}

TEST(WritePreview, ThroughTheParser)
{
    StreamParser parser(WireFormat::OpenAi);
    auto slot = usage_slot();
    std::vector<StreamEvent> out;
    auto delta = [&](const std::string& args_json) {
        parser.feed(R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c","function":{"name":"write_file","arguments":)" +
                        args_json + "}}]}}]}",
                    slot, out);
    };
    delta(R"("{\"path\":\"a.txt\",")");
    delta(R"("\"content\":\"hi\\u00")");
    delta(R"("e9\"}")");
    // The complete call is released only by finish, so it has to come after the last piece; the
    // three previews were already in out.
    auto finish = parser.finish();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(std::get<FileWriteDelta>(out[0]).delta, "");
    EXPECT_EQ(std::get<FileWriteDelta>(out[1]).delta, "hi");
    EXPECT_EQ(std::get<FileWriteDelta>(out[2]).delta, "\xc3\xa9");
    ASSERT_EQ(finish.size(), 1u);
    EXPECT_EQ(std::get<ToolCall>(finish[0]).call.arguments, R"({"path":"a.txt","content":"hi\u00e9"})");
}
