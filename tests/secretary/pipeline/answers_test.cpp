// Reading model answers: fences, answers cut off by the output limit, the
// analysis envelope and cuts by characters. Every repaired value is also
// checked against Debian's python3 json module, over one file of all cases.

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "secretary/pipeline/answers.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary::pipeline {
namespace {

// The name appears only in failure messages and in the file for Python; the last field is the
// exact text left over.
struct FenceCase {
    const char* name;
    const char* answer;
    const char* stripped;
};

// Trimming covers Unicode spaces such as the no-break and the ideographic space, before and after
// the fence is removed. Only the lower-case tag is taken off: "JSON" stays in front of the object,
// which then does not parse. Backticks inside the text are content and must survive.
const std::vector<FenceCase> kFenceCases = {
    {"json fence", "```json\n{\"a\":1}\n```", "{\"a\":1}"},
    {"plain fence", "```\n{\"a\": [1, 2]}\n```", "{\"a\": [1, 2]}"},
    {"spaces around", " \n\t {\"a\": \"b\"} \u00a0\n", "{\"a\": \"b\"}"},
    {"fence inside spaces", "\u3000 ```json {\"a\": null}```  ", "{\"a\": null}"},
    {"no closing fence", "```json\n{\"a\": true}", "{\"a\": true}"},
    {"capital letters stay", "```JSON\n{\"a\":1}\n```", "JSON\n{\"a\":1}"},
    {"only backticks", "```", ""},
    {"empty", "", ""},
    {"fence in the middle stays", "{\"a\": \"```\"}", "{\"a\": \"```\"}"},
};

TEST(AnswerFences, AreRemovedExactly)
{
    for (const auto& c : kFenceCases)
        EXPECT_EQ(strip_json_fence(c.answer), c.stripped) << c.name;
}

// Without a repaired text the row expects that the answer is given up, which is different from a
// repair into an empty object.
struct RepairCase {
    const char* name;
    const char* answer;
    std::optional<const char*> repaired;  // the text the answer is closed into
};

// The first row shows the method: the cut after the key "summary" gives no valid object, so the
// repair goes back to the end of "messenger" and adds the two closing braces. Only a finished
// string is a place to cut, because a number such as 4 may be the start of 42. A cut that would
// leave the same key twice is refused too, so that row goes back to the first "b". When the last
// complete value sits directly in the outermost object, nothing is repaired.
const std::vector<RepairCase> kRepairCases = {
    {"cut inside a string value",
     R"({"done": true, "analysis": {"kind": "messenger", "summary": "A chat app wh)",
     R"({"done": true, "analysis": {"kind": "messenger"}})"},
    {"cut inside a list of strings", R"({"analysis": {"actions": ["send", "search", "op)",
     R"({"analysis": {"actions": ["send", "search"]}})"},
    {"cut in a list after closed elements", R"({"a": {"list": [{"x": "1"}, {"x": "2"}, {"x": ")",
     R"({"a": {"list": [{"x": "1"}, {"x": "2"}]}})"},
    {"cut deep drops only the innermost tail",
     R"({"analysis": {"actions": [{"name": "send", "args": ["to", "te)",
     R"({"analysis": {"actions": [{"name": "send", "args": ["to"]}]}})"},
    {"cut after a key", R"({"a": {"b": "c", "d")", R"({"a": {"b": "c"}})"},
    {"cut after a comma and a line", "{\"a\": {\"b\": \"c\",\n  \"d\": tr", R"({"a": {"b": "c"}})"},
    {"cut after a number behind a string", R"({"a": {"s": "x", "n": 4)", R"({"a": {"s": "x"}})"},
    {"escaped quotes end no string", R"({"a": {"q": "say \"hi\"", "r": "cut \"he)",
     R"({"a": {"q": "say \"hi\""}})"},
    {"escaped backslash before the quote", R"({"a": {"p": "C:\\", "r": "x)", R"({"a": {"p": "C:\\"}})"},
    {"escapes and other scripts", R"({"a": {"t": "caf\u00e9 سلام", "u": "你好)",
     R"({"a": {"t": "caf\u00e9 سلام"}})"},
    {"an earlier object at the same depth", R"({"z": {"a": {"b": "x"}, "c": {"d": "e)",
     R"({"z": {"a": {"b": "x"}}})"},
    {"a duplicate member is not read", R"({"a": {"b": "1", "b": "2", "c": "x)", R"({"a": {"b": "1"}})"},
    {"words before the object: every cut is tried", R"("{}[\"x"])", R"("{}[\"x")"},
    {"closed list at depth one", R"({"items": ["a", "b"], "note": "cut)", std::nullopt},
    {"closed object at depth one", R"({"a": {"b": "c"}, "d": "e)", std::nullopt},
    {"cut after a number behind the only key", R"({"count": 12)", std::nullopt},
    {"numbers are no cut points", R"({"a": {"n": 1, "m": 2)", std::nullopt},
    {"words before the object stay in every candidate", R"(Sure: {"a": {"b": "c", "d": "e)", std::nullopt},
    {"complete object", R"({"a": "b"})", std::nullopt},
    {"empty object", "{}", std::nullopt},
    {"only an opening brace", "{", std::nullopt},
    {"no object", "no JSON here", std::nullopt},
    {"empty", "", std::nullopt},
};

TEST(AnswerRepair, ClosesTheAnswerAfterItsLastCompleteValue)
{
    for (const auto& c : kRepairCases) {
        auto got = repair_truncated_json(c.answer);
        // Compares presence first and stops the test on a difference, since the value is read
        // right after.
        ASSERT_EQ(got.has_value(), c.repaired.has_value()) << c.name << ": " << (got ? got->dump() : "none");
        if (c.repaired) {
            // Compares parsed values, so spacing and the form of escapes in the table do not
            // matter.
            EXPECT_EQ(*got, *parse_json(*c.repaired)) << c.name;
        }
    }
}

// Passing over the cuts whose open brackets cannot match the closers must
// give what reading every cut gives, wherever an answer breaks off.
TEST(AnswerRepair, PassingOverCutsChangesNoResult)
{
    // Chosen to mislead a bracket count: brackets and escaped quotes inside strings, words around
    // the object, two objects in one answer and a list as the outermost value. The texts are plain
    // ASCII, so no prefix ends inside a character.
    const std::vector<std::string> answers = {
        R"({"done": false, "explore": "Contacts", "analysis": {"kind": "messenger", "summary": "Chats \"and\" calls",)"
        R"( "inputs": [{"id": "chats", "title": "Chat list"}], "actions": [{"name": "send_message", "args": )"
        R"([{"name": "to", "required": true}, {"name": "text"}], "notes": ["a", ["b", {"c": "d"}], "e"]}, )"
        R"({"name": "search_contact", "goal": "Find a saved contact by name", "args": []}]}, "tail": "x"})",
        R"(Here it is: {"a": {"b": ["c", "d"], "e": {"f": "g"}}, "h": "i"} and "more" {"j": ["k"]})",
        R"( [{"a": "b"}, {"c": ["d", "e"]}, "{\"x\": [\"y\"]}"])",
        R"("{}[\"x"] {"a": {"b": ["c"]}})",
    };
    for (const auto& answer : answers) {
        // Both ends are included, so the empty text and the whole answer are compared as well, and
        // some prefixes end between a backslash and its quote.
        for (std::size_t n = 0; n <= answer.size(); ++n) {
            const std::string_view cut(answer.data(), n);
            // The slow function reads every cut and serves as the reference. Whoever changes the
            // rule for passing over cuts has to keep the two equal.
            EXPECT_EQ(repair_truncated_json(cut), detail::repair_truncated_json_trying_every_cut(cut)) << cut;
        }
    }
}

// A row gives either the object the envelope must equal or a part of the error; the error is
// looked at only when there is no object.
struct ExploreCase {
    const char* name;
    const char* answer;
    std::optional<const char*> read_from;  // the object the envelope comes from
    const char* error = "";                // part of the error otherwise
};

// Repair mends the end of an answer, never a wrong type: the row with explore 3 closes properly
// and is still refused. The column points at the end of the offending value, so "just words" with
// its quotes gives 12. A repeated key is an error rather than a last-one-wins.
const std::vector<ExploreCase> kExploreCases = {
    {"complete in a fence", "```json\n{\"done\": false, \"explore\": \"Contacts\"}\n```",
     R"({"done": false, "explore": "Contacts"})"},
    {"cut inside the analysis",
     R"({"done": true, "explore": "", "analysis": {"kind": "messenger", "summary": "Chats and)",
     R"({"done": true, "explore": "", "analysis": {"kind": "messenger"}})"},
    {"null analysis is absent", R"({"done": true, "analysis": null})", R"({"done": true})"},
    {"missing keys take their defaults, unknown keys are ignored", R"({"note": [1, 2], "analysis": {"kind": "x"}})",
     R"({"analysis": {"kind": "x"}})"},
    {"explore holding a number", R"({"done": false, "explore": 3})", std::nullopt,
     "explore: invalid type: integer `3`, expected a string at line 1 column"},
    {"done holding a string", R"({"done": "yes"})", std::nullopt,
     "done: invalid type: string \"yes\", expected a boolean at line 1 column"},
    {"a number also after the repair", R"({"explore": 3, "analysis": {"kind": "x", "summary": "cu)", std::nullopt,
     "line 1 column"},
    {"not an object", R"("just words")", std::nullopt,
     "invalid type: string \"just words\", expected struct ExploreResponse at line 1 column 12"},
    {"words before the object", R"(Here you go: {"done": true, "analysis": {"kind": "x", "summary": "cu)",
     std::nullopt, "line 1 column"},
    {"a key given twice", R"({"done": true, "done": false})", std::nullopt, "duplicate field `done`"},
    {"empty", "", std::nullopt, "line 1 column"},
};

TEST(AnswerExplore, ReadsTheEnvelopeOrReportsTheFirstError)
{
    for (const auto& c : kExploreCases) {
        auto got = parse_explore(c.answer);
        if (c.read_from) {
            ASSERT_TRUE(got) << c.name << ": " << got.error().message();
            const Json from = *parse_json(*c.read_from);
            // The defaults given here are those the envelope must use for a missing key: not done,
            // and no section chosen.
            EXPECT_EQ(got->done, from.value("done", false)) << c.name;
            EXPECT_EQ(got->explore, from.value("explore", std::string())) << c.name;
            // A null analysis counts as absent, so a caller has to test only whether the value is
            // there.
            const bool analysis = from.contains("analysis") && !from["analysis"].is_null();
            ASSERT_EQ(got->analysis.has_value(), analysis) << c.name;
            if (analysis) {
                EXPECT_EQ(*got->analysis, from["analysis"]) << c.name;
            }
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_NE(got.error().message().find(c.error), std::string::npos) << c.name << ": " << got.error().message();
        }
    }
}

// The limit counts code points, not bytes: the emoji takes four bytes and counts as one. The
// ellipsis comes on top of the limit and appears only when something was cut, so "pla" with 3
// stays as it is while "ab" with 0 leaves the ellipsis alone.
TEST(AnswerTruncate, CutsByCharacters)
{
    struct Case {
        const char* text;
        std::size_t n;
        const char* expected;
    } cases[] = {
        {"planet", 3, "pla\u2026"}, {"pla", 3, "pla"},   {"", 0, ""},
        {"ab", 0, "\u2026"},        {"سلام دنیا", 4, "سلام\u2026"}, {"你好世界", 2, "你好\u2026"},
        {"a😀b", 2, "a😀\u2026"},   {"a😀b", 3, "a😀b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(truncate(c.text, c.n), c.expected) << c.text << " / " << c.n;
}

// Python's json module reads every repaired text, fence-free text and
// envelope source as we do, in one run over a file of all cases.
TEST(AnswerHelpers, PythonReadsEveryResultAsWeDo)
{
    Json cases = Json::array();
    for (const auto& c : kRepairCases) {
        // Both the table's text and our own result go into the file, so the script can judge the
        // expectation as well as the code. Null on either side stands for no repair.
        auto ours = repair_truncated_json(c.answer);
        cases.push_back({{"kind", "repair"},
                         {"name", c.name},
                         {"input", c.answer},
                         {"expected", c.repaired ? Json(*c.repaired) : Json(nullptr)},
                         {"ours", ours ? Json(ours->dump()) : Json(nullptr)}});
    }
    for (const auto& c : kFenceCases) {
        auto ours = parse_json(strip_json_fence(c.answer));
        // Stripped texts that are no JSON, such as the one keeping "JSON" in front, are left out,
        // because there is no value to compare.
        if (ours)
            cases.push_back({{"kind", "fence"}, {"name", c.name}, {"stripped", c.stripped}, {"ours", ours->dump()}});
    }
    for (const auto& c : kExploreCases) {
        auto ours = parse_explore(c.answer);
        // The envelope is written back to JSON through its record description, so this also covers
        // how its fields are written.
        cases.push_back({{"kind", "explore"},
                         {"name", c.name},
                         {"source", c.read_from ? Json(*c.read_from) : Json(nullptr)},
                         {"ours", ours ? Json(json::write_record(*ours).dump()) : Json(nullptr)}});
    }
    // Has to live until the script has ended, since the file goes away with the directory.
    test::TempDir dir;
    const auto file = dir.path() / "cases.json";
    test::write_text(file, to_pretty_json(cases));

    // The macro is a string literal that joins its neighbours at compile time. Error output is
    // sent into the same pipe, so a Python traceback appears in the failure message.
    const std::string cmd = "python3 " ANSWERS_FIXTURES "/json_oracle.py " + file.string() + " 2>&1";
    std::string output;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buf[512];
    // Reads to the end before closing; otherwise the script could fail while writing to a closed
    // pipe, and its messages would be lost.
    while (std::fgets(buf, sizeof buf, pipe))
        output += buf;
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << output;
    // An exit status of zero is not enough: the script must also report as many cases as were
    // written, so one that stops early or skips some does not pass.
    EXPECT_NE(output.find("checked " + std::to_string(cases.size())), std::string::npos) << output;
}

}  // namespace
}  // namespace pelunox::secretary::pipeline
