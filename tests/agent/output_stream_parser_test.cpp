// The streamed-output parser: what the user sees of a response while it
// streams, whatever the chunk boundaries.

#include <gtest/gtest.h>

#include "agent/output/output_stream_parser.hpp"

namespace pelunox::agent::streaming {
namespace {

std::vector<std::string> texts(const std::vector<StreamDelta>& deltas)
{
    std::vector<std::string> out;
    for (const auto& d : deltas) {
        EXPECT_EQ(d.kind, "text_delta");
        EXPECT_FALSE(d.text.empty());
        out.push_back(d.text);
    }
    return out;
}

// Feeds the text in chunks of `size` bytes and returns everything shown.
std::string shown(const std::string& text, size_t size)
{
    StepStreamParser p("text-1");
    std::string out;
    for (size_t i = 0; i < text.size(); i += size)
        for (auto& d : p.feed(text.substr(i, size)))
            out += d.text;
    for (auto& d : p.finish())
        out += d.text;
    return out;
}

TEST(StepStreamParser, ShownTextDoesNotDependOnChunking)
{
    struct Case {
        const char* name;
        std::string text;
        std::string visible;
    };
    const std::vector<Case> cases = {
        {"plain prose with multi-byte characters",
         "Hello — this is a longer answer with émojis 😀 and Persian سلام دنیا to stream through the parser.",
         "Hello — this is a longer answer with émojis 😀 and Persian سلام دنیا to stream through the parser."},
        {"prose then code with an answer string",
         "Thought: I can answer now.\n<code>\nx = 1\nfinal_answer(\"The result is 42 \\u00e9\")\nprint(x)",
         "Thought: I can answer now.\nThe result is 42 é"},
        {"tool-call element hidden", "Reading the file now. <tool_call>{\"name\":\"read_file\"}</tool_call> Done.",
         "Reading the file now.  Done."},
        {"escaped quotes and triple quotes in the answer",
         "<code>final_answer(\"\"\"Line \"one\"\nLine 2\"\"\")\nmore code", "Line \"one\"\nLine 2"},
        {"escaped quote does not end the answer", "<code>final_answer('it\\'s \"done\"')", "it's \"done\""},
    };
    for (const auto& c : cases) {
        for (size_t size : {1, 2, 3, 7, 64, 100000}) {
            SCOPED_TRACE(std::string(c.name) + " / chunk " + std::to_string(size));
            EXPECT_EQ(shown(c.text, size), c.visible);
        }
    }
}

// A token's white space is shown with the token: the text on screen is the
// same whether the response came whole, byte by byte or token by token, and
// nothing shown is ever taken back when a marker follows the space.
TEST(StepStreamParser, WhiteSpaceGoesWithItsTokenAndTheTextIsTheSameHoweverItCame)
{
    struct Case {
        const char* name;
        std::vector<std::string> tokens;
        std::string visible;
    };
    const std::vector<Case> cases = {
        {"a marker at the start", {"final_answer(\"", "Yes", "\")"}, "Yes"},
        {"white space alone before a marker at the start", {"  ", "\n", "final_answer('a')"}, "a"},
        {"white space alone before prose at the start", {" ", "Hi there"}, " Hi there"},
        {"a marker after a spaced token", {"Done. ", "final_answer(\"Yes.\")", " dropped"}, "Done. Yes."},
        {"a marker split over tokens", {"Done. fin", "al_ans", "wer(\"Ye", "s.\")"}, "Done. Yes."},
        {"a marker that was not one", {"See ", "final", "ly ", "the end"}, "See finally the end"},
        {"space-only tokens then code", {"Hello", " ", "world", " ", "\t", "<co", "de>x = 1"}, "Hello world \t"},
        {"a line feed before code", {"Plan:", "\n", "<code>", "final_answer('ok')"}, "Plan:\nok"},
        {"a tool call after a space", {"Reading. ", "<tool", "_call>{}", "</tool_call>", " Done."}, "Reading.  Done."},
        {"text ending in spaces", {"All done.", "  ", "\n"}, "All done.  \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string whole;
        for (const auto& t : c.tokens)
            whole += t;
        for (size_t size : {1, 3, 100000}) {
            SCOPED_TRACE(size);
            EXPECT_EQ(shown(whole, size), c.visible);
        }
        StepStreamParser p;
        std::string out;
        for (const auto& t : c.tokens) {
            SCOPED_TRACE(t);
            for (const auto& d : p.feed(t))
                out += d.text;
            // What waits is a tail that may become a marker, never the white
            // space before it.
            const size_t held = p.held();
            if (held > 0) {
                const char first = whole[out.size() < whole.size() ? out.size() : 0];
                EXPECT_NE(first, ' ');
                EXPECT_NE(first, '\t');
                EXPECT_NE(first, '\n');
            }
        }
        for (const auto& d : p.finish())
            out += d.text;
        EXPECT_EQ(out, c.visible);
    }

    // Each token of plain prose is shown whole as it comes, its white space
    // with it; so is a token of white space once the step has shown text.
    StepStreamParser p;
    for (const char* token : {"The ", "answer ", "is\t", "here.\n", " ", "\n\n", "Next", " line "}) {
        SCOPED_TRACE(token);
        EXPECT_EQ(texts(p.feed(token)), std::vector<std::string>{token});
        EXPECT_EQ(p.held(), 0u);
    }
    EXPECT_TRUE(p.finish().empty());
}

TEST(StepStreamParser, ProseIsShownAsItComesButForWhatMayStillBecomeAMarker)
{
    struct Case {
        const char* chunk;
        const char* shown;  // by feeding the chunk
        size_t held;        // bytes held afterwards
    };
    // One response, chunk by chunk.
    const std::vector<Case> chunks = {
        {"Hi", "Hi", 0},
        {" there", " there", 0},
        {",", ",", 0},
        {" and", " and", 0},
        {" then ", " then ", 0},           // a token's space goes with it
        {"<co", "", 3},                    // the code marker's start
        {"ol things", "<cool things", 0},  // it was not
        {" final_", " ", 6},               // the marker word's start
        {"answer(", "", 13},               // a marker whose string has not begun
        {"\"Do", "Do", 0},                 // its answer streams
        {"ne\") and more", "ne", 0},       // and ends the step's text
    };
    StepStreamParser p("text-9");
    for (const auto& c : chunks) {
        SCOPED_TRACE(c.chunk);
        std::string out;
        for (const auto& d : p.feed(c.chunk)) {
            EXPECT_EQ(d.id, "text-9");
            out += d.text;
        }
        EXPECT_EQ(out, c.shown);
        EXPECT_EQ(p.held(), c.held);
    }
    EXPECT_TRUE(p.finish().empty());

    StepStreamParser q;
    EXPECT_EQ(texts(q.feed("A short answer of 31 bytes .....")),
              std::vector<std::string>{"A short answer of 31 bytes ....."});
    EXPECT_TRUE(q.finish().empty());
    EXPECT_TRUE(q.feed("").empty());
    EXPECT_TRUE(q.finish().empty());
}

TEST(StepStreamParser, AHeldTailIsShownOnFlushAndStillReadAsAMarker)
{
    // A pause inside "<code>": the tail is shown, and the marker it turns
    // into still starts the code action, whose text is never shown.
    StepStreamParser p;
    EXPECT_EQ(texts(p.feed("Let me look. <co")), std::vector<std::string>{"Let me look. "});
    EXPECT_EQ(texts(p.flush_held()), std::vector<std::string>{"<co"});
    EXPECT_EQ(p.held(), 0u);
    EXPECT_TRUE(p.flush_held().empty());
    EXPECT_TRUE(p.feed("de>\nprint(1)").empty());
    EXPECT_TRUE(p.in_code());
    EXPECT_TRUE(p.finish().empty());

    // A pause inside a prose marker's word: the word is shown, and the
    // marker it becomes still gives its answer alone.
    StepStreamParser q;
    EXPECT_EQ(texts(q.feed("Done. final_ans")), std::vector<std::string>{"Done. "});
    EXPECT_EQ(texts(q.flush_held()), std::vector<std::string>{"final_ans"});
    EXPECT_EQ(texts(q.feed("wer(\"Yes")), std::vector<std::string>{"Yes"});
    EXPECT_EQ(q.held(), 0u);
    EXPECT_EQ(texts(q.feed(".\") then more")), std::vector<std::string>{"."});
    EXPECT_TRUE(q.finish().empty());

    // A pause that was only one: the rest follows the flushed part.
    StepStreamParser r;
    EXPECT_EQ(texts(r.feed("Wait f")), std::vector<std::string>{"Wait "});
    EXPECT_EQ(texts(r.flush_held()), std::vector<std::string>{"f"});
    EXPECT_EQ(texts(r.feed("or it")), std::vector<std::string>{"or it"});
    // A character cut between chunks is never shown in halves.
    EXPECT_EQ(texts(r.feed(" \xD8")), std::vector<std::string>{" "});
    EXPECT_TRUE(r.flush_held().empty());
    EXPECT_EQ(texts(r.feed("\xB3")), std::vector<std::string>{"\xD8\xB3"});
}

TEST(StepStreamParser, CodeMarkerSplitBetweenChunks)
{
    StepStreamParser p("text-2");
    auto deltas = p.feed("Let me compute this.  <co");
    ASSERT_EQ(deltas.size(), 1u);
    EXPECT_EQ(deltas[0].text, "Let me compute this.  ");
    EXPECT_EQ(deltas[0].id, "text-2");
    EXPECT_TRUE(p.feed("de>\nimport math\nprint(math.pi)").empty());
    EXPECT_TRUE(p.in_code());
    EXPECT_TRUE(p.feed(" + 1 and lots of code that is never shown to the user at all").empty());
    EXPECT_TRUE(p.finish().empty());
}

TEST(StepStreamParser, ToolCallModeAndCapitalOpener)
{
    StepStreamParser p;
    auto d = p.feed("Checking. <TOOL_CALL>{\"x\": 1}");
    EXPECT_EQ(texts(d), std::vector<std::string>{"Checking. "});
    EXPECT_TRUE(p.in_tool_call());
    EXPECT_TRUE(p.feed("more hidden").empty());
    EXPECT_TRUE(p.feed("</Tool_Call  >").empty());
    EXPECT_FALSE(p.in_tool_call());
    EXPECT_EQ(texts(p.finish()), std::vector<std::string>{});

    StepStreamParser q;
    q.feed("Start <tool_call>{\"a\":");
    EXPECT_TRUE(q.finish().empty());
}

TEST(StepStreamParser, AnswerStringStreamsInPieces)
{
    StepStreamParser p;
    // '' and ''' look alike until the next character arrives.
    EXPECT_TRUE(p.feed("<code>final_answer(f'").empty());
    EXPECT_FALSE(p.in_answer());
    EXPECT_EQ(texts(p.feed("Hel")), std::vector<std::string>{"Hel"});
    EXPECT_TRUE(p.in_answer());
    EXPECT_EQ(texts(p.feed("lo")), std::vector<std::string>{"lo"});
    EXPECT_EQ(texts(p.feed(" wo\\u00")), std::vector<std::string>{" wo"});
    EXPECT_EQ(texts(p.feed("e9!\\")), std::vector<std::string>{"é!"});
    EXPECT_EQ(texts(p.feed("n')\nprint('not shown')")), std::vector<std::string>{"\n"});
    EXPECT_FALSE(p.in_answer());
    EXPECT_TRUE(p.in_code());

    StepStreamParser open;
    EXPECT_EQ(texts(open.feed("<code>final_answer(\"unfinished \\u00e9 and \\u00")),
              std::vector<std::string>{"unfinished é and "});
    // At the end nothing is held back: an incomplete escape stays as written.
    EXPECT_EQ(texts(open.finish()), std::vector<std::string>{"\\u00"});

    // A character cut between chunks is shown once all its bytes are there.
    StepStreamParser cut;
    EXPECT_EQ(texts(cut.feed("<code>final_answer(\"ab\xF0\x9F")), std::vector<std::string>{"ab"});
    EXPECT_TRUE(cut.feed("\x98").empty());
    EXPECT_EQ(texts(cut.feed("\x80 c")), std::vector<std::string>{"\xF0\x9F\x98\x80 c"});
}

TEST(StepStreamParser, MarkerInProse)
{
    StepStreamParser p;
    EXPECT_EQ(texts(p.feed("All set, the job ran. final_answer(\"Yes, it works.\")")),
              (std::vector<std::string>{"All set, the job ran. ", "Yes, it works."}));
    EXPECT_TRUE(p.finish().empty());

    // Text after the marker is dropped whether it shares the marker's chunk
    // or comes later, until the next step.
    for (size_t size : {1, 5, 1000}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(shown("Done. final_answer(\"Yes.\") and then \xD8\xB3 more", size), "Done. Yes.");
    }
    StepStreamParser q;
    EXPECT_EQ(texts(q.feed("final_answer('a')")), std::vector<std::string>{"a"});
    EXPECT_TRUE(q.feed(" trailing prose that is long enough to be shown at once").empty());
    q.reset_step();
    EXPECT_EQ(texts(q.feed("<code>final_answer('b')")), std::vector<std::string>{"b"});
}

TEST(StepStreamParser, MarkerTailsAtTheEnd)
{
    EXPECT_EQ(shown("The answer follows here, final_answer {\"answer\": \"not closed", 100000),
              "The answer follows here, ");
    EXPECT_EQ(shown("The answer follows here, final_answer {\"answer\": \"not closed", 1),
              "The answer follows here, ");

    StepStreamParser q;
    EXPECT_EQ(texts(q.feed("Ends with a bare prefix final_")), std::vector<std::string>{"Ends with a bare prefix "});
    EXPECT_EQ(texts(q.finish()), std::vector<std::string>{"final_"});
}

TEST(StepStreamParser, FileWritePreviews)
{
    StepStreamParser p;
    p.feed("Writing.\n<code>\nwrite_file(\"src/ma");
    EXPECT_EQ(p.take_new_file_writes(), (std::vector<FileWritePreview>{{"write_file", ""}}));
    p.feed("in.py\", content=\"print(1)\")\n");
    EXPECT_EQ(p.take_new_file_writes(), (std::vector<FileWritePreview>{{"write_file", "src/main.py"}}));
    p.feed("x = 1\n");
    EXPECT_TRUE(p.take_new_file_writes().empty());
    p.feed("fs(operation='append', path='log.txt', content='a')");
    EXPECT_EQ(p.take_new_file_writes(), (std::vector<FileWritePreview>{{"fs", "log.txt"}}));

    // A path far longer than the code window is still reported whole.
    std::string long_path = "/very/long/" + std::string(300, 'd') + "/file.txt";
    StepStreamParser q;
    q.feed("<code>edit_file(path=\"");
    for (size_t i = 0; i < long_path.size(); i += 5)
        q.feed(long_path.substr(i, 5));
    q.feed("\", old_string=\"a\", new_string=\"b\")");
    auto writes = q.take_new_file_writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], (FileWritePreview{"edit_file", ""}));
    EXPECT_EQ(writes[1], (FileWritePreview{"edit_file", long_path}));

    StepStreamParser prose;
    prose.feed("write_file(\"a.txt\") is mentioned in prose only, not in code at all.");
    EXPECT_TRUE(prose.take_new_file_writes().empty());
}

TEST(StepStreamParser, ResetStep)
{
    StepStreamParser p("text-5");
    p.feed("<code>final_answer(\"x");
    p.reset_step();
    EXPECT_FALSE(p.in_code());
    EXPECT_FALSE(p.in_answer());
    EXPECT_EQ(texts(p.feed("A fresh response after the reset.")),
              std::vector<std::string>{"A fresh response after the reset."});
}

}  // namespace
}  // namespace pelunox::agent::streaming
