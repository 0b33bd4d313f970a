// The tool callback of code actions: argument rules, the running indicator,
// the callback's own failures (interrupt, memory switch, operation words,
// unknown tools, MCP), and the bindings of the file tools and ask_user over
// a real Tools object.

#include <gtest/gtest.h>

#include <cmath>

#include "agent/code/code_args.hpp"
#include "agent/code/code_callback.hpp"
#include "app/app_state.hpp"
#include "events/bus.hpp"
#include "services/turn_services.hpp"
#include "stores/settings_store.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_dir.hpp"
#include "tools/tools.hpp"
#include "wisdom/wisdom_store.hpp"

namespace pelunox::agent {
namespace {

using executor::KeywordArgs;
using executor::Value;

Value S(const char* s) { return Value::str(s); }
Value I(int64_t i) { return Value::integer(i); }

// Runs the callback against a real Tools object in a temporary workspace. The application state,
// Tools and context are wired once, with session "s1" and message "m1" used throughout, so the
// event receiver sees what the calls emit. Tests change `ctx` or `base` between calls to switch
// conditions.
struct CallbackFixture : ::testing::Test {
    CallbackFixture()
    {
        state = ::pelunox::test::plugged_app(dir.path() / "data");
        std::filesystem::create_directories(dir.path() / "work");
        tools::ToolContext tc;
        tc.working_dir = dir.path() / "work";
        // The same object is held by `base` and by `ctx.tools`, so a test that replaces a member
        // through `base` changes what the next call uses.
        base = std::make_shared<tools::Tools>(tools::Tools::make(tc, services::make_turn_services(state), "s1", "m1"));
        ctx.tools = base;
        ctx.services = services::make_turn_services(state);
        ctx.session_id = "s1";
        ctx.message_id = "m1";
        ctx.agent_name = "build";
        ctx.runtime = loop.executor();
        // Subscribed last but before any test body runs, so no indicator of a test's own calls is
        // missed. The session must match `ctx.session_id`.
        rx = events::subscribe(state->events, "s1");
    }

    Result<Value> call(const std::string& name, std::vector<Value> args = {}, KeywordArgs kwargs = {})
    {
        return code_tool_call(ctx, name, std::move(args), std::move(kwargs));
    }
    // A failed call is recorded as a test failure but does not stop the test, and the caller gets
    // an empty string. A successful result that is not a str also comes back empty, so use `call`
    // where the type or the error matters.
    std::string text_of(const std::string& name, std::vector<Value> args = {}, KeywordArgs kwargs = {})
    {
        auto r = call(name, std::move(args), std::move(kwargs));
        EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().message());
        return r && r->is_str() ? r->str_value() : std::string();
    }
    // The running indicators emitted since the last look.
    std::vector<Json> indicators()
    {
        std::vector<Json> out;
        // Drains the receiver without waiting and drops every event that is not the running
        // indicator. Each look therefore starts from nothing, and a test can call this just to
        // clear what earlier calls left behind.
        while (auto e = rx.try_next())
            if (e->type == "message.part" && e->data["part"].value("id", "") == "running-code-active")
                out.push_back(e->data["part"]);
        return out;
    }
    std::filesystem::path work() const { return dir.path() / "work"; }

    // Members are destroyed in reverse order, so the order matters: the receiver, context and
    // tools go before the state, the loop outlives the context that holds its executor, and the
    // directory is removed last.
    pelunox::test::TempDir dir;
    LoopThread loop;
    std::shared_ptr<app::AppState> state;
    std::shared_ptr<tools::Tools> base;
    CodeToolContext ctx;
    events::Receiver rx;
};

TEST(CodeArgs, ArgumentRules)
{
    std::vector<Value> args = {S("pos0"), S("pos1")};
    // The keyword list may repeat a name and keeps its order, which the checks below rely on:
    // "name" appears twice, and "path" is deliberately an integer.
    KeywordArgs kwargs = {{"path", I(3)}, {"name", S("kw")}, {"name", S("later")}, {"n", Value::floating(2.0)}};
    std::string tool = "x";
    code::ToolCall call{tool, args, kwargs};
    // A keyword that is not a str falls through to the position.
    EXPECT_EQ(code::string_arg(call, "path", 1), "pos1");
    // Position 5 is past the two arguments, which gives an empty string rather than an error.
    EXPECT_EQ(code::string_arg(call, "path", 5), "");
    // The first keyword of a name counts.
    EXPECT_EQ(code::string_arg(call, "name", 0), "kw");
    // Position first for the primary string.
    EXPECT_EQ(code::primary_string(call, "name"), "pos0");
    // A whole-number float is still not an integer: 2.0 is ignored, and the caller falls back to
    // its default. The memory searches with k=2.0 further down show the effect.
    EXPECT_EQ(code::int_keyword(call, "n"), std::nullopt);

    struct Truth {
        Value v;
        bool expected;
    };
    // The rules are those of Python: zero, none and empty containers are false, while NaN is true
    // because it does not equal zero.
    for (const auto& [v, expected] : std::vector<Truth>{{Value::none(), false},
                                                        {I(0), false},
                                                        {Value::floating(0.0), false},
                                                        {Value::floating(std::nan("")), true},
                                                        {S(""), false},
                                                        {Value::list(), false},
                                                        {S("x"), true}}) {
        KeywordArgs kw = {{"flag", v}};
        EXPECT_EQ(code::truth({tool, args, kw}, "flag"), expected) << v.to_display();
    }
    // A str is split at commas, trimmed, and its blank pieces dropped: " a, ,b " gives " a", " "
    // and "b ", of which "a" and "b" remain.
    EXPECT_EQ(code::string_list(S(" a, ,b ")), (std::vector<std::string>{"a", "b"}));
    // Items of a list that are not str are skipped, not converted, so the integer 1 vanishes
    // instead of becoming "1".
    EXPECT_EQ(code::string_list(Value::list({S("a"), I(1), S("c")})), (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(code::string_list(I(5)).empty());
}

TEST(CodeArgs, IndicatorInput)
{
    struct Case {
        std::string tool;
        std::vector<Value> args;
        KeywordArgs kwargs;
        Json expected;
    };
    // The indicator has its own precedence and need not name the argument the tool used: with both
    // given, read_file shows the keyword path here, yet reads the positional one in the file
    // bindings test. A lone positional is shown under the tool's primary key, such as "url" or
    // "query".
    const std::vector<Case> cases = {
        {"read_file", {}, {{"path", S("a.txt")}}, {{"path", "a.txt"}}},
        // The keyword wins in the indicator.
        {"read_file", {S("pos.txt")}, {{"path", S("kw.txt")}}, {{"path", "kw.txt"}}},
        {"list_directory", {}, {}, Json::object()},
        {"web_fetch", {S("https://x.test")}, {}, {{"url", "https://x.test"}}},
        {"search_web", {S("q")}, {{"k", I(2)}}, {{"k", 2}, {"query", "q"}}},
        // A tool without a primary key shows keywords only; a repeated
        // keyword keeps its place and takes the later value.
        {"guard_check", {S("write")}, {{"a", I(1)}, {"b", I(2)}, {"a", I(3)}}, {{"a", 3}, {"b", 2}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(code::indicator_input({c.tool, c.args, c.kwargs}), c.expected) << c.tool;
}

TEST_F(CallbackFixture, IndicatorsAndTheCallbacksOwnFailures)
{
    // write_file runs without a running indicator, while list_directory below shows exactly one.
    text_of("write_file", {S("a.txt"), S("x")});
    EXPECT_TRUE(indicators().empty());
    text_of("list_directory");
    auto shown = indicators();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["name"], "list_directory");
    EXPECT_EQ(shown[0]["input"], Json::object());
    EXPECT_EQ(shown[0]["agent"], "build");

    // `indicator` tells whether the running part was emitted before the call failed. Only the
    // memory switch refuses ahead of it; unknown tools and bad operation words fail after it has
    // been shown.
    struct Failure {
        std::string tool;
        std::vector<Value> args;
        std::string message;
        bool indicator;
    };
    ctx.enabled_memory = false;
    const std::vector<Failure> failures = {
        {"memory", {S("search")}, "the memory system is disabled for this session (enabled_memory is off)", false},
        {"download_file", {}, "Unknown tool: download_file", true},
        {"plugin_tool_x", {}, "Unknown tool: plugin_tool_x", true},
        {"mcp_channel", {}, "MCP is not available for this run.", true},
        {"fs", {}, "fs requires 'operation' \u2014 one of stat,measure,glob,search,mkdir,delete,append,copy,move",
         true},
        {"fs", {S("XyZ")}, "unknown fs operation 'xyz' \u2014 use stat,measure,glob,search,mkdir,delete,append,copy,move",
         true},
        {"codec", {S("rot13")}, "unknown codec operation 'rot13' \u2014 use sha256,base64_encode,base64_decode", true},
        {"mem", {S("Purge")}, "unknown mem operation 'purge' \u2014 use scopes,search,list,add,update,delete", true},
        {"skill", {S("install")}, "skill requires 'operation' \u2014 one of load,call,embed,output,status,publish",
         true},
    };
    // Looking at the indicators in each round also clears them, so one row cannot be counted in
    // the next. The operation word is lowercased before it is reported: "XyZ" appears as 'xyz'.
    for (const auto& f : failures) {
        auto r = call(f.tool, f.args);
        ASSERT_FALSE(r) << f.tool;
        EXPECT_EQ(r.error().message(), f.message);
        EXPECT_EQ(indicators().size(), f.indicator ? 1u : 0u) << f.tool;
    }
    // mem is not behind the memory switch; skill trims its word.
    EXPECT_TRUE(call("mem", {S("scopes")}));
    // The second positional is not taken as the skill's name, hence the empty quotes. A missing
    // skill is a successful result with a text, not a failure of the callback.
    EXPECT_EQ(text_of("skill", {S(" Load "), S("x")}), "Skill '' not found. Use skill(operation='status') to list skills.");

    // After the interrupt every call fails before it shows anything.
    ctx.interrupt.cancel();
    // Discards the indicators of the mem and skill calls above, so that the final check sees only
    // what the interrupted call emits.
    indicators();
    auto r = call("list_directory");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Agent interrupted.");
    EXPECT_TRUE(indicators().empty());
}

TEST_F(CallbackFixture, FileBindingsReadTheirArgumentsByTheirRules)
{
    // The two files differ in their text, so the result tells which path was used. Each temporary
    // stream closes at the end of its statement, which puts the text on disk before a tool reads
    // it.
    std::ofstream(work() / "pos.txt") << "positional file\n";
    std::ofstream(work() / "kw.txt") << "keyword file\n";
    // read_file: the position wins; edit_file: the keyword wins.
    EXPECT_NE(text_of("read_file", {S("pos.txt")}, {{"path", S("kw.txt")}}).find("positional file"),
              std::string::npos);
    // Both files contain "file", so the edit would succeed on either one; only comparing both
    // afterwards proves that the keyword path was chosen. The old and new text still come from
    // positions 1 and 2.
    text_of("edit_file", {S("pos.txt"), S("file"), S("FILE")}, {{"path", S("kw.txt")}});
    EXPECT_EQ(pelunox::test::read_text(work() / "kw.txt"), "keyword FILE\n");
    EXPECT_EQ(pelunox::test::read_text(work() / "pos.txt"), "positional file\n");
    // The operation keyword leaves position 0 to the word: the path is empty.
    text_of("fs", {S("note.txt")}, {{"operation", S("append")}, {"content", S("x")}});
    // The call itself still counts as successful, since `text_of` checks that; the empty path just
    // leaves no file.
    EXPECT_FALSE(std::filesystem::exists(work() / "note.txt"));
    text_of("fs", {S("APPEND"), S("note.txt"), S("x")});
    EXPECT_EQ(pelunox::test::read_text(work() / "note.txt"), "x");
    EXPECT_EQ(text_of("codec", {S("base64_encode"), S("hi")}), "aGk=");
}

TEST_F(CallbackFixture, GitBindingReachesTheTool)
{
    const std::string ops = "init,status,diff,commit,log,branch,checkout,stash,restore,push,pull,fetch,clone";
    auto r = call("git");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "git requires 'operation' \u2014 one of " + ops);
    // Unlike skill, git does not trim its word, so the leading space makes it unknown. Case is
    // still folded, as "INIT" below shows.
    r = call("git", {S(" status")});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "unknown git operation ' status' \u2014 use " + ops);

    EXPECT_EQ(text_of("git", {S("INIT")}), "initialized git repository at " + work().string());
    // This file stays uncommitted for the status check, then becomes the single commit that the
    // log counts. The blank entries of the paths string "a.txt, ," are dropped, leaving one file.
    std::ofstream(work() / "a.txt") << "a\n";
    Json status = Json::parse(text_of("git", {S("status")}));
    EXPECT_EQ(status["repo"], true);
    EXPECT_EQ(status["status"][0]["rel"], "a.txt");
    // commit reads its message from position 1 and paths from a comma list.
    EXPECT_TRUE(text_of("git", {S("commit"), S("first")}, {{"paths", S("a.txt, ,")}})
                    .starts_with("committed 1 file(s) on 'main' as "));
    // The operation as a keyword shifts nothing: the lone positional is not a path.
    EXPECT_EQ(Json::parse(text_of("git", {S("ignored")}, {{"operation", S("log")}}))["commits"].size(), 1u);
    // Remote and branch are keyword-only: a positional remote is disregarded.
    EXPECT_EQ(text_of("git", {S("push"), S("--bad")}, {{"path", S("missing")}}),
              "Error: path does not exist: " + (work() / "missing").string());
}

TEST_F(CallbackFixture, AskUserAnswersAndDismissals)
{
    std::vector<std::string> seen_options;
    std::optional<std::vector<std::string>> reply = std::vector<std::string>{"a", "b"};
    // The handler captures `reply` and `seen_options` by reference, so each question reads the
    // current reply and records the options it was offered.
    base->questions = std::make_shared<tools::AskUser>(
        [&](const std::string&, const std::vector<std::string>& options, const std::string&) {
            seen_options = options;
            return reply;
        });
    // The question holds a backslash and an "n" as two characters, and the answer shows a real
    // line break, so the binding decodes the escape. Several answers are joined with ", ".
    EXPECT_EQ(text_of("ask_user", {S("Which one\\n?"), Value::list({S("x"), I(1), S("y")})}),
              "User has answered your question \"Which one\n?\" with: a, b");
    EXPECT_EQ(seen_options, (std::vector<std::string>{"x", "y"}));
    // Options given as a str offer nothing.
    text_of("ask_user", {S("q")}, {{"options", S("x,y")}});
    // The previous question left "x" and "y" here, so an empty list proves that the handler ran
    // again and was offered nothing.
    EXPECT_TRUE(seen_options.empty());
    // An empty reply means the question was dismissed, which reaches the code as an ordinary text
    // rather than an error.
    reply.reset();
    EXPECT_EQ(text_of("ask_user", {S("q")}), std::string(kQuestionDismissed));
}

}  // namespace
}  // namespace pelunox::agent

namespace pelunox::agent {
namespace {

// Counts result rows by their " score=" marker, so the stored bodies must not contain that text
// themselves.
size_t scored_rows(const std::string& text)
{
    size_t n = 0;
    for (size_t at = text.find(" score="); at != std::string::npos; at = text.find(" score=", at + 1))
        ++n;
    return n;
}

// The three entries all contain "alpha", so a search for it can find 3 rows, and a smaller count
// shows the effect of k.
TEST_F(CallbackFixture, MemoryBindingsReadTheirArgumentsByTheirRules)
{
    // Positional scope, kind and body; tags only as a keyword string.
    EXPECT_TRUE(text_of("mem", {S("add"), S("global"), S("fact"), S("alpha deploy notes")}, {{"tags", S("ops")}})
                    .starts_with("added:\n"));
    // Tags given as a list are not read, and the entry gets the tag "curated" instead.
    EXPECT_NE(text_of("mem", {S("ADD"), S("global"), S("task"), S("alpha billing reminder")},
                      {{"tags", Value::list({S("x")})}})
                  .find("tags=[curated]"),
              std::string::npos);
    EXPECT_TRUE(text_of("mem", {S("add")}, {{"scope", S("global")}, {"body", S("alpha travel plan")}})
                    .starts_with("added:\n"));

    struct Case {
        std::string tool;
        std::vector<Value> args;
        KeywordArgs kwargs;
        size_t rows;
    };
    // k is raised to at least 1, so 0 and -4 both give one row, while the float 2.0 is ignored and
    // the default returns all three. A query keyword beats the positional "zebra". For memory the
    // query is position 1; for mem that is the scope, and the query follows at 2.
    const std::vector<Case> cases = {
        {"memory", {S("search"), S("alpha")}, {}, 3},
        {"memory", {S("Search"), S("alpha")}, {{"k", I(2)}}, 2},
        {"memory", {S("search"), S("alpha")}, {{"k", I(0)}}, 1},
        {"memory", {S("search"), S("alpha")}, {{"k", I(-4)}}, 1},
        {"memory", {S("search"), S("alpha")}, {{"k", Value::floating(2.0)}}, 3},
        {"memory", {S("search"), S("zebra")}, {{"query", S("alpha")}}, 3},
        {"memory", {S("recall")}, {{"context", S("alpha billing")}, {"k", I(1)}}, 1},
        {"mem", {S("search"), S("global"), S("alpha")}, {}, 3},
        {"mem", {S("search")}, {{"scope", S("global")}, {"query", S("alpha")}, {"k", I(-1)}}, 1},
    };
    for (const auto& c : cases) {
        auto r = call(c.tool, c.args, c.kwargs);
        ASSERT_TRUE(r) << c.tool;
        EXPECT_EQ(scored_rows(r->str_value()), c.rows) << c.tool << ": " << r->str_value();
    }
    // The scope is always positional argument 1, even with the keyword word:
    // here it is empty, which is the global scope.
    EXPECT_TRUE(text_of("mem", {S("workspace:x")}, {{"operation", S("list")}}).starts_with("["));
    EXPECT_EQ(text_of("mem", {S("delete")}, {{"id", S("nope")}}), "no memory with id 'nope' in this scope");
    // The count is still 3, so the delete of an unknown id removed nothing. The entry added
    // without a kind is counted as a fact, making two facts and one task.
    EXPECT_EQ(text_of("memory", {S("stats")}), "count: 3  total_recalls: 0\n  fact: 2\n  task: 1");
    EXPECT_EQ(text_of("chat_search", {S(" ")}), "chat_search: needs a query");

    auto empty = call("memory", {});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(),
              "memory requires 'operation' \u2014 one of search,get,list,recall,stats,conversation_search");

    // With the switch off only memory is refused.
    ctx.enabled_memory = false;
    // "list" is a valid operation, so the refusal comes from the switch alone; mem still lists the
    // entries right after.
    auto off = call("memory", {S("list")});
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error().message(), "the memory system is disabled for this session (enabled_memory is off)");
    // A channel of the same company reads its own folder, then the company's.
    EXPECT_NE(text_of("mem", {S("list"), S("channel:x")}).find("alpha travel plan"), std::string::npos);
}

}  // namespace
}  // namespace pelunox::agent

namespace pelunox::agent {
namespace {

TEST_F(CallbackFixture, LearnLessonFromCodeFilesAProposal)
{
    // Left pending: nothing is written outside the fixture's folders.
    ASSERT_TRUE(state->settings().lock()->set_wisdom_auto_apply(false));
    EXPECT_EQ(text_of("learn_lesson", {S("rule"), S("Read the logs first")}, {{"reason", S("seen twice")}}),
              "Lesson proposed (pending in the Review tab).");
    // The intent differs from the first only in its capital letter and still counts as the same.
    // Here every argument is a keyword, where the first call gave kind and intent by position.
    EXPECT_EQ(text_of("learn_lesson", {}, {{"kind", S("rule")}, {"intent", S("read the logs first")},
                                           {"reason", S("again")}}),
              "A pending proposal with the same intent already exists \u2014 nothing added.");
    EXPECT_EQ(text_of("learn_lesson", {S("rule"), S("")}, {{"reason", S("x")}}),
              "learn_lesson needs a non-empty 'intent' and 'reason'.");
    // The store stays locked until the test ends, so further tool calls belong above this line.
    auto store = state->wisdom->lock();
    // One entry means that neither the repeated nor the empty intent was filed. The assertion also
    // guards the indexing below, and the staff name there is the context's agent name.
    ASSERT_EQ(store->proposals.size(), 1u);
    EXPECT_EQ(store->proposals[0].staff, "build");
    EXPECT_EQ(store->proposals[0].status, "pending");
}

}  // namespace
}  // namespace pelunox::agent
