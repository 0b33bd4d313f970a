// Native tool calls through the turn's tool object: the dispatcher's order
// (interrupt, arguments, pre-dispatch names, routes), its own texts, the
// argument conventions of the routes with their effects on disk, the
// failure judgement of what comes back, ask_user and skill.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "agent/exec/args_parse.hpp"
#include "exec_fixture_test.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::agent::testing {
namespace {

using test::read_text;
using test::write_text;

// Each of the three calls would end differently in a running turn: a valid write, an unknown tool
// with broken JSON, and a question without text. One shared answer shows that the interrupt is
// looked at before arguments and names.
TEST(ExecDispatch, InterruptedTurnRunsNothing)
{
    ExecFixture f;
    f.env.interrupt.cancel();
    for (auto [name, args] : std::vector<std::pair<std::string, std::string>>{
             {"write_file", R"({"path":"x.txt","content":"x"})"}, {"nope", "{bad"}, {"ask_user", "{}"}}) {
        auto r = f.call(name, args);
        EXPECT_EQ(r.observation, "Agent interrupted.");
        EXPECT_FALSE(r.extra_part);
    }
    // The text alone would not show that the write was held back; the missing file does.
    EXPECT_FALSE(std::filesystem::exists(f.work / "x.txt"));
}

// One fixture serves every row, so a row must not leave behind anything that a later row reads.
// The texts are compared whole, so a changed word or a reordered operation list fails here.
TEST(ExecDispatch, DispatcherTextsTable)
{
    ExecFixture f;
    write_text(f.work / "a.txt", "alpha\n");
    const std::string codec_ops = "sha256,base64_encode,base64_decode";
    const std::string git_ops = "init,status,diff,commit,log,branch,checkout,stash,restore,push,pull,fetch,clone";
    struct Case {
        std::string name;
        std::string args;
        std::string expected;
    };
    // Tool names are matched exactly (`READ_FILE` is unknown), while operations are trimmed and
    // lowercased: `Sync` is reported as `sync`, and ` Load ` works. The memory scope `Global` is
    // not lowercased. Empty arguments count as an empty object. The text for `codec` stays
    // untrimmed: a space, an `a` and a line break are the bytes 20 61 0A, which encode to `IGEK`.
    const std::vector<Case> cases = {
        // Parsing comes before the name: an unknown tool with bad arguments.
        {"nope", "{\"a\":", "The tool call `nope` was NOT executed: its arguments were not valid JSON and could not be "
                            "repaired (start of what was received: \"{\\\"a\\\":\"). Send the tool call again with "
                            "properly-formatted JSON arguments."},
        {"READ_FILE", R"({"path":"a.txt"})", "Unknown tool: READ_FILE"},
        {"memory", R"({"operation":"stats"})",
         "Error: the memory system is disabled for this session (enabled_memory is off). Continue without stored "
         "memories."},
        {"mem", R"({"operation":"scopes"})", "global \u2014 0 memories (shared big picture)"},
        {"mem", R"({"operation":"list","scope":"Global"})",
         "scope error: unknown scope 'Global' \u2014 use global, workspace:<id> or channel:<id>"},
        {"chat_search", R"({"query":"  "})", "chat_search: needs a query"},
        {"git", "{}", "Error: git requires 'operation' \u2014 one of " + git_ops},
        {"git", R"({"operation":"Sync"})", "Error: unknown git operation 'sync' \u2014 use " + git_ops},
        {"mcp_server_tool", "{bad}", "The tool call `mcp_server_tool` was NOT executed: its arguments were not valid "
                                     "JSON and could not be repaired (start of what was received: \"{bad}\"). Send "
                                     "the tool call again with properly-formatted JSON arguments."},
        // The state's MCP manager has no server configured.
        {"mcp_server_tool", "null",
         "MCP tool 'mcp_server_tool' failed: No MCP server found for tool 'mcp_server_tool'. Connected servers: []"},
        {"final_answer", "", ""},
        {"final_answer", R"({"answer":"Done."})", "Done."},
        {"fs", "{}", "Error: fs requires 'operation' \u2014 one of stat,measure,glob,search,mkdir,delete,append,copy,move"},
        {"fs", R"({"operation":"Chmod"})",
         "Error: unknown fs operation 'chmod' \u2014 use stat,measure,glob,search,mkdir,delete,append,copy,move"},
        {"codec", R"({"operation":"SHA256","text":"abc"})",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"codec", R"({"operation":"md5","text":"abc"})", "Error: unknown codec operation 'md5' \u2014 use " + codec_ops},
        {"codec", R"({"operation":"base64_encode","text":" a\n"})", "IGEK"},
        {"skill", R"({"operation":" Load ","name":"pdf"})",
         "Skill 'pdf' not found. Use skill(operation='status') to list skills."},
        {"skill", R"({"operation":"unload"})",
         "Error: skill requires 'operation' \u2014 one of load,call,embed,output,status,publish"},
        {"skill", "", "Error: skill requires 'operation' \u2014 one of load,call,embed,output,status,publish"},
        {"skill", R"({"operation":"status"})",
         "No skills installed. Add skill folders to the skills directory to get started."},
        {"switch_persona", "{}", "switch_persona is only available in AUTO mode."},
        {"text_to_speech", R"({"text":"hi"})", "tts error: no speech gateway configured for this provider."},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since several rows share a tool name.
        SCOPED_TRACE(c.name + " " + c.args);
        auto r = f.call(c.name, c.args);
        EXPECT_EQ(r.observation, c.expected);
        EXPECT_FALSE(r.extra_part);
    }
    // With the memory switch on, memory goes on to its route.
    f.env.config.memory_on = true;
    // Same arguments as the `memory` row of the table, so the switch is the only thing that
    // differs.
    EXPECT_EQ(f.call("memory", R"({"operation":"stats"})").observation, "count: 0  total_recalls: 0");
}

TEST(ExecDispatch, ParseFailureQuotesAtMost120Characters)
{
    ExecFixture f;
    // 119 ASCII characters, then multi-byte ones: the cut keeps whole characters.
    std::string raw = "{" + std::string(118, 'x') + "\xC3\xA9\xC3\xA9\n\"\\ tail" + std::string(400, 'y');
    // The brace and 118 `x` make 119 characters, so the first two-byte letter is character 120 and
    // the last one quoted. Counted in bytes the quote is 121 long; a cut at 120 bytes would split
    // that letter.
    auto r = f.call("write_file", raw);
    std::string quoted = "\"{" + std::string(118, 'x') + "\xC3\xA9\"";
    // The closing quote and bracket belong to the searched text. Without them a longer quote would
    // pass too.
    EXPECT_NE(r.observation.find("(start of what was received: " + quoted + ")"), std::string::npos) << r.observation;

    // The zero byte is appended as a single char, because a string literal holding it would end
    // there when converted to `std::string`.
    std::string escapes = std::string("{\"a\n\t\r") + '\0' + "\x01\x7f";
    r = f.call("write_file", escapes);
    EXPECT_NE(r.observation.find(R"(received: "{\"a\n\t\r\0\u{1}\u{7f}")"), std::string::npos) << r.observation;
}

// The steps build on each other: `cfg.json` is written and then edited, and `log.txt` is appended
// to before it is listed, read and measured by `STAT`. Moving a step means moving the ones that
// use its file.
TEST(ExecDispatch, MainRoadRoutesWorkOnDisk)
{
    ExecFixture f;
    // Content arrives byte for byte: indentation, JSON text, trailing line breaks.
    const std::string content = "  {\"k\": [1, 2]}\n\n";
    // The path is trimmed but the content is not: two spaces, 13 characters of JSON and two line
    // breaks give the 17 bytes reported.
    auto r = f.call("write_file", Json{{"path", " cfg.json "}, {"content", content}});
    EXPECT_EQ(r.observation, "Written 17 bytes to cfg.json");
    EXPECT_EQ(read_text(f.work / "cfg.json"), content);
    // Taken directly after the first write, so the single diff can only come from that call.
    auto diffs = f.env.diffs->drain();
    ASSERT_EQ(diffs.size(), 1u);

    // A double-encoded argument object with raw line breaks in the content.
    std::string doubled = Json(std::string("{\"path\":\"notes.md\",\"content\":\"# T\n\tx\n\"}")).dump();
    // The argument text is a JSON string whose value is itself an object, with a raw line break
    // and tab that strict JSON forbids inside strings. The route has to unwrap it and repair it,
    // and still keep all 7 bytes of content.
    EXPECT_EQ(f.call("write_file", doubled).observation, "Written 7 bytes to notes.md");
    EXPECT_EQ(read_text(f.work / "notes.md"), "# T\n\tx\n");

    // Content sent as a JSON object is written as JSON text, never as nothing.
    f.call("write_file", R"({"path":"obj.json","content":{"a":1}})");
    EXPECT_EQ(read_text(f.work / "obj.json"), "{\n  \"a\": 1\n}");

    // Both strings end in a line break. If only one of them were trimmed, the file would end with
    // one or three breaks instead of two.
    r = f.call("edit_file", Json{{"path", "cfg.json"}, {"old_string", "[1, 2]}\n"}, {"new_string", "[3]}\n"}});
    EXPECT_FALSE(args::is_tool_error(r.observation)) << r.observation;
    EXPECT_EQ(read_text(f.work / "cfg.json"), "  {\"k\": [3]}\n\n");

    // The first round has to create the file and the second has to add to it; an overwrite would
    // leave one line.
    for (int i = 0; i < 2; ++i)
        f.call("fs", Json{{"operation", "append"}, {"path", "log.txt"}, {"content", "line\n"}});
    EXPECT_EQ(read_text(f.work / "log.txt"), "line\nline\n");

    // Empty arguments are accepted and list the workspace itself, which is where `log.txt` lies.
    r = f.call("list_directory", "");
    EXPECT_NE(r.observation.find("log.txt"), std::string::npos) << r.observation;
    r = f.call("read_file", R"({"path":"log.txt","offset":1,"limit":1})");
    EXPECT_NE(r.observation.find("line"), std::string::npos) << r.observation;

    // `printf '%s'` writes no line break, so the file holds exactly the shell's working directory.
    // Finding `where.txt` in the workspace also shows that the relative redirect was resolved
    // there.
    r = f.call("run_bash", R"({"command":"printf '%s' \"$PWD\" > where.txt"})");
    EXPECT_FALSE(args::is_tool_error(r.observation)) << r.observation;
    EXPECT_EQ(std::filesystem::path(read_text(f.work / "where.txt")), f.work);

    r = f.call("fs", R"({"operation":"STAT","path":"log.txt"})");
    EXPECT_FALSE(r.observation.starts_with("Error")) << r.observation;
    // No path is given, and that is not an error for `measure`.
    r = f.call("fs", R"({"operation":"measure"})");
    EXPECT_FALSE(r.observation.starts_with("Error")) << r.observation;

    r = f.call("todowrite", "{}");
    EXPECT_FALSE(args::is_tool_error(r.observation)) << r.observation;
}

// The local year of a moment, as the time tools print it with "%Y".
std::string local_year(std::time_t at)
{
    std::tm parts{};
    // The `_r` form fills the caller's struct instead of a static buffer shared by the whole
    // process.
    localtime_r(&at, &parts);
    // `tm_year` counts from 1900, so 2024 is stored as 124.
    return std::to_string(parts.tm_year + 1900);
}

TEST(ExecDispatch, TimePersianAndDiagnosticsRoutes)
{
    ExecFixture f;
    // The time tools answer from the clock: each answer must fall between
    // readings taken around the call.
    std::time_t before = std::time(nullptr);
    std::string year = f.call("time_now", R"({"format":"%Y"})").observation;
    // A format that is not a string is not an error: the answer is then the plain count of seconds
    // since the epoch.
    std::string seconds = f.call("time_now", R"({"format":5})").observation;
    std::time_t after = std::time(nullptr);
    // Two years are allowed because the year may turn between the two readings.
    EXPECT_TRUE(year == local_year(before) || year == local_year(after)) << year;
    // `std::stoll` throws on text without a number, so both checks must stop the test first. The
    // empty case needs its own check, as the search for a non-digit finds nothing in an empty
    // string.
    ASSERT_FALSE(seconds.empty());
    ASSERT_EQ(seconds.find_first_not_of("0123456789"), std::string::npos) << seconds;
    EXPECT_GE(std::stoll(seconds), before);
    EXPECT_LE(std::stoll(seconds), after);

    // Each route gives its own answer: a call that lands on another tool fails.
    struct Case {
        std::string name;
        std::string args;
        std::string starts_with;
        std::string contains;
    };
    // A row fills in whichever of the two expectations suits it; an empty one matches any text. A
    // leading line break in `contains` pins the match to the start of a line. `diag_check` relies
    // on the workspace still being empty.
    const std::vector<Case> cases = {
        {"persian_date_convert", R"({"direction":"j2g"})", "persian_date_convert: provide a non-empty `date`.", ""},
        {"persian_date_convert", R"({"date":"1403/01/01","direction":"j2g"})",
         "Jalali 1403/01/01 \u2192 Gregorian 2024-03-20 (Wednesday, March 20, 2024)", ""},
        {"persian_validators", R"({"value":"0499370899"})", "", "\n- national_id:  valid"},
        {"persian_entities", R"({"text":"call 09121234567"})",
         "Recognized 1 entities:\n- PhoneNumber: \"09121234567\"", ""},
        {"persian_finglish", R"({"text":"salam","direction":"to_persian"})", "Persian: ", ""},
        {"datetime", "", "", "\nJalali (Persian): "},
        {"diag_check", R"({"path":"."})",
         "no recognized toolchain (Cargo.toml / tsconfig.json / go.mod / pyproject.toml / package.json)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.args);
        auto r = f.call(c.name, c.args);
        EXPECT_TRUE(r.observation.starts_with(c.starts_with)) << r.observation;
        EXPECT_NE(r.observation.find(c.contains), std::string::npos) << r.observation;
    }
    // Finglish towards Persian gives no Latin line.
    EXPECT_EQ(f.call("persian_finglish", R"({"text":"salam","direction":"to_persian"})").observation.find("Latin:"),
              std::string::npos);
}

TEST(ExecDispatch, ShellTimeoutBelowOneIsOneSecond)
{
    ExecFixture f;
    // The command would sleep for 5 seconds, so less than 4 proves it was cut off, with about
    // three seconds to spare for a slow machine. The steady clock is not moved by changes of the
    // system time.
    auto start = std::chrono::steady_clock::now();
    auto r = f.call("run_bash", R"({"command":"sleep 5; echo late","timeout":0})");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_NE(r.observation.find("timed out"), std::string::npos) << r.observation;
    // A float or a string is no timeout at all: the default applies.
    r = f.call("run_bash", R"({"command":"echo quick","timeout":"0"})");
    EXPECT_EQ(r.observation, "quick\n");
}

// `is_tool_error` is given nothing but the observation text, so each route has to word its
// failures in a way that it recognises. These rows tie real answers to that judgement.
TEST(ExecDispatch, FailureFlagsOfRealCalls)
{
    ExecFixture f;
    write_text(f.work / "a.txt", "alpha\n");
    struct Case {
        std::string name;
        std::string args;
        bool failed;
    };
    // Neighbouring rows mark the borders: a command that printed something still failed when it
    // exits with 3, and empty content is a valid write while a missing path is not. The rejected
    // edits leave `a.txt` as it was.
    const std::vector<Case> cases = {
        {"read_file", R"({"path":"a.txt"})", false},
        {"read_file", R"({"path":"missing.txt"})", true},
        {"read_file", "{}", true},
        {"edit_file", R"({"path":"a.txt","old_string":"zeta","new_string":"x"})", true},
        {"edit_file", R"({"path":"gone.txt","old_string":"a","new_string":"b"})", true},
        {"run_bash", R"({"command":"echo fine"})", false},
        {"run_bash", R"({"command":"echo partial; exit 3"})", true},
        {"run_bash", R"({"command":"no-such-command-here"})", true},
        {"write_file", R"({"path":"b.txt","content":""})", false},
        {"write_file", R"({"content":"x"})", true},
        {"fs", R"({"operation":""})", true},
        {"write_file", "{\"path\": ", true},
        {"codec", R"({"operation":"base64_decode","text":"%%"})", true},
        {"skill", R"({"operation":"status"})", false},
    };
    for (const auto& c : cases) {
        auto r = f.call(c.name, c.args);
        EXPECT_EQ(args::is_tool_error(r.observation), c.failed) << c.name << " " << c.args << " -> " << r.observation;
    }
}

// Answers the next question of session s1 from another thread.
std::thread answer_next(ExecFixture& f, std::optional<questions::Answers> answers)
{
    // The thread refers to the fixture but holds its own copy of the answers. The caller must join
    // it before the fixture is destroyed.
    return std::thread([&f, answers] {
        // Polls up to 500 times, 10 ms apart, so it gives up after about 5 seconds if no question
        // is asked.
        for (int i = 0; i < 500; ++i) {
            // `events_of` copies under the event lock, so polling here does not clash with the
            // call recording events on the other thread.
            auto asked = f.events_of("question.asked", "s1");
            if (!asked.empty()) {
                std::string id = asked.back().data.at("request_id");
                // No value means the question is rejected; an empty list is still a reply, just
                // without a choice.
                if (answers)
                    f.questions->reply(*f.state, "s1", id, *answers);
                else
                    f.questions->reject(*f.state, "s1", id);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

TEST(ExecDispatch, AskUserWaitsForTheAnswer)
{
    struct Case {
        std::optional<questions::Answers> answers;
        std::string observation;
        std::string answer;
    };
    // An empty reply and a rejection must read the same to the model and both store `Dismissed`.
    const std::vector<Case> cases = {
        {questions::Answers{"Red", "Blue"}, "User has answered your question \"Colour?\" with: Red, Blue",
         "Red, Blue"},
        {questions::Answers{}, "The user dismissed the question. Ask them again or adjust your approach.", "Dismissed"},
        {std::nullopt, "The user dismissed the question. Ask them again or adjust your approach.", "Dismissed"},
    };
    for (const auto& c : cases) {
        // A fresh fixture per row keeps the event list to one question, which the size check below
        // relies on.
        ExecFixture f;
        // Must start before the call, because the call returns only once the question has been
        // answered.
        std::thread user = answer_next(f, c.answers);
        auto r = f.call("ask_user", R"({"question":"Colour?","options":["Red",3,"Blue"]})");
        // Joined before any `ASSERT`, which would leave the function early: destroying a thread
        // that is still joinable terminates the process.
        user.join();
        EXPECT_EQ(r.observation, c.observation);
        ASSERT_TRUE(r.extra_part);
        const Json& part = *r.extra_part;
        auto asked = f.events_of("question.asked", "s1");
        ASSERT_EQ(asked.size(), 1u);
        // Only the string options were offered.
        EXPECT_EQ(asked[0].data.at("options").dump(), R"(["Red","Blue"])");
        // The part's id is built from the request id, so the stored part can be matched with the
        // event.
        EXPECT_EQ(part.at("id"), "question-" + asked[0].data.at("request_id").get<std::string>());
        EXPECT_EQ(part.at("type"), "question");
        EXPECT_EQ(part.at("question"), "Colour?");
        EXPECT_EQ(part.at("answer"), c.answer);
        // The state is `answered` for the dismissed rows too; only `answer` tells them apart.
        EXPECT_EQ(part.at("state"), "answered");
        EXPECT_EQ(part.at("kind"), "ask");
        EXPECT_EQ(part.at("agent"), "build");
    }
}

}  // namespace
}  // namespace pelunox::agent::testing
