// The fallback screen's rules and the pieces both interfaces share, without
// a terminal: terminal size from COLUMNS and LINES, stream messages, the
// numbered wizards, review and diff on real repositories, captured output
// and private files.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/app_state.hpp"
#include "cli/screen/capture.hpp"
#include "cli/screen/git_review.hpp"
#include "cli/screen/private_file.hpp"
#include "cli/screen/screen.hpp"
#include "core/json/json.hpp"
#include "stores/provider_store.hpp"
#include "support/git_repo.hpp"
#include "support/openai_payloads.hpp"
#include "support/plugged_app.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_env.hpp"

namespace pelunox::cli::screen {
namespace {

namespace fs = std::filesystem;

// A null value removes the variable, so a table row can tell "not set" from "set to something
// unusable". The environment belongs to the whole process, so a test that sets a variable here
// also clears it again before later tests run.
void set_env(const char* name, const char* value)
{
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

TEST(FallbackSize, ColumnsAndLinesRules)
{
    // The test's own terminal (if any) is not asked: standard output is not one here.
    struct Case {
        const char* columns;
        const char* lines;
        size_t cols;
        uint16_t rows;
    };
    // Width and height are judged separately: 19 columns is too few and gives 80 while the 30
    // lines beside it still count, and 7 lines gives 24 while the 100 columns stay. Surrounding
    // spaces and a plus sign are accepted. A number too long for an integer falls back to 80
    // instead of wrapping round to some other width.
    const Case cases[] = {
        {"100", "30", 100, 30}, {" +100 ", "30", 100, 30}, {"19", "30", 80, 30},
        {"100", "7", 100, 24},  {nullptr, nullptr, 80, 24}, {"abc", "x", 80, 24},
        {"99999999999999999999999", "30", 80, 30},
    };
    for (const auto& c : cases) {
        set_env("COLUMNS", c.columns);
        set_env("LINES", c.lines);
        // A real terminal on descriptor 0 or 1 could report a size of its own, and the expected
        // values hold only when the two variables decide.
        if (::isatty(1) || ::isatty(0))
            GTEST_SKIP() << "run without a terminal";
        EXPECT_EQ(term_size(), std::make_pair(c.cols, c.rows)) << (c.columns ? c.columns : "-");
    }
    set_env("COLUMNS", nullptr);
    set_env("LINES", nullptr);
}

TEST(FallbackDraw, ClippedHeaderLabelsAndNoColour)
{
    Screen s;
    s.model = "m";
    system(s, "note");
    s.entries.push_back(Entry::make("you", "hi"));
    // Built for 40 columns, the same width COLUMNS gives draw below, so the stored lines and the
    // screen agree.
    s.entries.back().build_lines(40);
    Entry ai = Entry::make("ai", "");
    // An unfinished answer with no text yet: this is what makes draw show the ▌ mark on an
    // otherwise empty entry.
    ai.done = false;
    s.entries.push_back(ai);
    set_env("COLUMNS", "40");
    set_env("LINES", "10");
    std::string out = draw(s);
    EXPECT_NE(out.find("\x1b[38;5;10m─ you ─"), std::string::npos);
    EXPECT_NE(out.find("  ▌"), std::string::npos);
    // The header is cut to one column less than the width: with 40 columns, 38 characters of text
    // and the ellipsis make 39. The colour reset still follows the cut, so the header's colour
    // does not run into the next row.
    EXPECT_NE(out.find("PeluNox  ○ [build] m  in:0  out:0  $0.…\x1b[39m"), std::string::npos);
    // Rows count from 0. With LINES=10 the last row is 9, which holds the footer, and the input
    // line sits just above it on row 8.
    EXPECT_EQ(s.input_row, 8u);
    // The same state is drawn a second time, so only the variable can account for the difference
    // in output.
    set_env("NO_COLOR", "1");
    out = draw(s);
    set_env("NO_COLOR", nullptr);
    set_env("COLUMNS", nullptr);
    set_env("LINES", nullptr);
    EXPECT_EQ(out.find("\x1b[38;5"), std::string::npos);
    // Without colour the label still follows an escape sequence, the bare reset. That is why the
    // check above looks for the 256-colour prefix and not for escapes in general.
    EXPECT_NE(out.find("\x1b[m─ you ─"), std::string::npos);
}

TEST(FallbackDraw, NoticesWrapAtTheWidth)
{
    // A notice wider than the screen (as the help's command list) is
    // wrapped, not cut: its last word is drawn.
    Screen s;
    // The notice is 93 characters long, so at 40 columns it needs at least three rows, and the 20
    // lines set below leave room for them under the header.
    system(s, "Commands: /help /mode /model /models /connect /memory /sessions /agent /job /flow /loop /exit");
    set_env("COLUMNS", "40");
    set_env("LINES", "20");
    std::string out = draw(s);
    set_env("COLUMNS", nullptr);
    set_env("LINES", nullptr);
    EXPECT_NE(out.find("/exit"), std::string::npos) << out;
    // The bytes are the UTF-8 ellipsis followed by "erase to end of line", the form of a cut body
    // line. A cut header ends in a colour reset instead, as the test above shows, so it would not
    // match here.
    EXPECT_EQ(out.find("\xE2\x80\xA6\x1b[K"), std::string::npos) << "no line of the notice is cut" << out;
}

TEST(FallbackMessages, AnswerEntryEndsOnDoneAndOnError)
{
    Screen s;
    s.entries.push_back(Entry::make("ai", ""));
    s.entries.back().done = false;
    // Stream messages find their entry through this index and not by taking the last entry. It
    // must point at the open answer before the first Token is applied.
    s.answer_at = 0;
    s.busy = true;
    apply_message(s, Token{"part"});
    system(s, "a note while it streams");
    // The note is now the last entry at index 1, yet this piece has to join entry 0: "part" and
    // "ial" give "partial", and the error text is then added after a blank line.
    apply_message(s, Token{"ial"});
    // An Error closes the turn without a Done after it: the entry is marked finished, the status
    // line takes the text and busy is cleared, so the next prompt can be sent.
    apply_message(s, Error{"boom"});
    EXPECT_EQ(s.entries[0].text, "partial\n\nerror: boom");
    EXPECT_TRUE(s.entries[0].done);
    EXPECT_EQ(s.status, "error: boom");
    EXPECT_FALSE(s.busy);
}

// Gives each test a data folder with three providers that differ where it matters: alpha has a key
// and one model, beta has an empty key and two models, gamma has a key and no models. Their base
// URLs are placeholders on port 1, so the tests that need a model's reply point api_base at a
// scripted server first.
class Wizards : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir.path / "config");
        Json file = Json::object();
        file["pa"] = Json{{"id", "pa"}, {"name", "alpha"}, {"base_url", "http://127.0.0.1:1/a"}, {"api_key", "key-a"},
                          {"models", Json::array({Json{{"id", "m1"}, {"name", "m1"}}})}};
        // The id m1 is in alpha as well, so a model id alone does not name a provider. Only m2
        // belongs to beta alone, and the picking test relies on that.
        file["pb"] = Json{{"id", "pb"}, {"name", "beta"}, {"base_url", "http://127.0.0.1:1/b"}, {"api_key", ""},
                          {"models", Json::array({Json{{"id", "m1"}, {"name", "m1"}}, Json{{"id", "m2"}, {"name", "m2"}}})}};
        file["pc"] = Json{{"id", "pc"}, {"name", "gamma"}, {"base_url", "http://127.0.0.1:1/c"}, {"api_key", "key-c"},
                          {"models", Json::array()}};
        // The stream is a temporary, closed and flushed at the end of this statement, so the file
        // is complete before the app is built on the folder in the next line.
        std::ofstream(dir.path / "config" / "providers.json") << file.dump();
        ctx.root = ::pelunox::test::plugged_app(dir.path);
        ctx.app = share_handle<CliHandle>(ctx.root);
        ctx.config = std::make_shared<SharedConfig>();
        ctx.config->value = ModelConfig{"m1", "alpha", std::string("key-a"), std::string("http://127.0.0.1:1/a")};
        // The modes start on the same model. The picking test needs this: it changes the build
        // model and then expects plan to be on m1 still.
        s.model = s.build_model = s.plan_model = s.debug_model = "m1";
    }
    std::string answer(const std::string& line)
    {
        // Feeds one typed line to the open wizard step and hands back the newest entry. A step
        // that adds no entry therefore returns the text that was there before, so a test has to
        // compare with the reply it expects.
        advance_flow(ctx, s, line);
        return s.entries.empty() ? "" : s.entries.back().text;
    }
    // The number of a provider in the last listing.
    std::string number_of(const std::string& name) const
    {
        // Works backwards from the name: for "  2.  beta" the search for ".  beta" stops at the
        // dot, the two spaces before it mark the start, and the text between is "2". The last
        // entry must be a listing that contains the name, so call this before answering, as an
        // answer may add a new entry.
        const std::string& t = s.entries.back().text;
        size_t at = t.find(".  " + name);
        size_t start = t.rfind("  ", at - 1);
        return t.substr(start + 2, at - start - 2);
    }

    // Declared first and so destroyed last, after the context and the screen that were set up on
    // its path.
    test::TempDataDir dir;
    Context ctx;
    Screen s;
};

TEST_F(Wizards, NumbersChooseFromTheListShown)
{
    handle_slash(ctx, s, "connect");
    EXPECT_NE(s.entries.back().text.find("4.  + add a new provider"), std::string::npos);
    struct Case {
        const char* line;
        const char* reply;
    };
    // With three providers, 4 is the number of "add a new provider". "0" reads as a number but is
    // out of range, so it gets its own reply. "-1", "two" and an empty line do not read as numbers
    // and cancel. "+4" and "04" both read as 4 and lead to the URL step.
    const Case cases[] = {{"0", "No such provider number."}, {"-1", "Cancelled."}, {"two", "Cancelled."},
                          {"", "Cancelled."},                 {"+4", nullptr},       {"04", nullptr}};
    for (const auto& c : cases) {
        handle_slash(ctx, s, "connect");
        std::string got = answer(c.line);
        if (c.reply)
            EXPECT_EQ(got, c.reply) << c.line;
        else
            EXPECT_TRUE(std::holds_alternative<steps::ConnectUrl>(s.flow)) << c.line;
        // The two accepted lines leave the wizard waiting for a URL. Dropping that step keeps one
        // case from leaking into the next.
        s.flow = std::monostate{};
    }
    handle_slash(ctx, s, "connect");
    answer("4");
    answer("http://gateway:8080?x=1");
    // The name is the host with its port. The query is left out of it even though no slash comes
    // before the "?", while the stored URL keeps the query as typed.
    EXPECT_EQ(answer("sk-new"), "→ provider `gateway:8080` added (http://gateway:8080?x=1). Add models with `/model +`.");
}

TEST_F(Wizards, PickingAModelTakesThatProvidersOwnKey)
{
    handle_slash(ctx, s, "models");
    ASSERT_TRUE(std::holds_alternative<steps::PickModel>(s.flow));
    // A reference into the open step, valid only until the flow moves on. The number is worked out
    // completely before answer is called, since that replaces the step.
    const auto& choices = std::get<steps::PickModel>(s.flow).choices;
    // Listed numbers start at 1, hence the i + 1 below. If m2 were not offered this would stay 0,
    // which picks nothing, and the next check would fail.
    size_t m2 = 0;
    for (size_t i = 0; i < choices.size(); ++i)
        if (choices[i].second == "m2")
            m2 = i + 1;
    EXPECT_EQ(answer(std::to_string(m2)), "→ build model: m2 · beta");
    ModelConfig cfg = ctx.config->copy();
    EXPECT_EQ(cfg.provider, "beta");
    // Beta's stored key is the empty string, which must turn into no key at all. Were alpha's
    // key-a kept from the old configuration, it would be sent to beta's address.
    EXPECT_FALSE(cfg.api_key.has_value());
    EXPECT_EQ(cfg.api_base, "http://127.0.0.1:1/b");
    set_mode(ctx, s, "plan");
    // Picking changed the model of build mode only, so switching to plan brings back m1.
    EXPECT_EQ(ctx.config->copy().model, "m1");
}

TEST_F(Wizards, ModelWizardsAndRename)
{
    handle_slash(ctx, s, "model rm");
    EXPECT_EQ(answer(number_of("gamma")), "`gamma` has no models to remove.");
    handle_slash(ctx, s, "model -");
    answer(number_of("beta"));
    answer("2");
    // The confirmation has to be the whole answer: "yep" starts with a y and still cancels, while
    // "Y" below goes through. Since nothing was removed here, the second round finds m2 under
    // number 2 again.
    EXPECT_EQ(answer("yep"), "Cancelled.");
    handle_slash(ctx, s, "model -");
    answer(number_of("beta"));
    answer("2");
    EXPECT_EQ(answer("Y"), "→ model `m2` removed from `beta`.");
    handle_slash(ctx, s, "model +");
    answer(number_of("alpha"));
    EXPECT_EQ(answer("m1"), "model `m1` is already present in `alpha`.");
    handle_slash(ctx, s, "rename");
    EXPECT_EQ(answer(""), "Cancelled.");
    EXPECT_EQ(s.title, "untitled");
    handle_slash(ctx, s, "mode x");
    EXPECT_EQ(s.entries.back().text, "unknown mode `x` — use `build`, `plan`, or `debug`");
    handle_slash(ctx, s, "HELP");
    // Command names are matched with their case, and the reply repeats the name as it was typed.
    EXPECT_EQ(s.entries.back().text, "unknown command `/HELP` — try `/help`");
}

TEST_F(Wizards, ExportMakesItsFolderAndRepl)
{
    s.title = "My Chat!";
    s.entries.push_back(Entry::make("you", "hi"));
    handle_slash(ctx, s, "export");
    // The file name comes from the title: "My Chat!" is put in lower case, and the space and the
    // exclamation mark each become a hyphen, which leaves one at the end.
    fs::path out = dir.path / "sessions" / "export-my-chat-.md";
    EXPECT_TRUE(fs::exists(out)) << s.entries.back().text;
    std::ifstream f(out);
    std::string body((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(body, "\n## User\n\nhi\n");
    handle_slash(ctx, s, "repl");
    EXPECT_NE(s.entries.back().text.find("(exit 2)"), std::string::npos);
    EXPECT_NE(s.entries.back().text.find("unknown command `repl`"), std::string::npos);
}

TEST_F(Wizards, CompactionKeepsTheTranscriptUnlessASummaryCame)
{
    test::ScriptedServer server;
    {
        // The configuration is shared with worker threads, so a change to it is made under its
        // mutex.
        std::unique_lock lock(ctx.config->mu);
        ctx.config->value.provider = "openai";
        ctx.config->value.api_base = server.url("/v1");
    }
    s.entries.push_back(Entry::make("you", "hi"));
    s.entries.push_back(Entry::make("ai", "hello"));
    // The replies are served in the order they are pushed. The first breaks off with an error
    // after some text, the second carries a token count but no text, and only the third holds a
    // summary.
    server.push(test::Reply::openai_sse({test::content_payload("## Half"), R"({"error":{"message":"overloaded"}})"}, false));
    server.push(test::Reply::openai_sse({test::usage_payload(3, 0)}));
    server.push(test::Reply::openai_sse({test::content_payload("## Summary"), test::usage_payload(1000, 200)}));
    for (const char* note : {"compact failed: overloaded", "compact failed: the model returned an empty summary"}) {
        handle_slash(ctx, s, "compact");
        EXPECT_EQ(s.entries.back().text, note);
        // A failed attempt adds a note and leaves the conversation alone. Even the "## Half" that
        // did arrive is not taken as a summary.
        EXPECT_EQ(s.entries[0].text, "hi");
    }
    handle_slash(ctx, s, "summarize");
    // Exactly two entries remain, so the summary replaced the old messages and also the notes of
    // both failures. The 1000 tokens below are the last reply's count alone, without the 3 of the
    // empty one.
    ASSERT_EQ(s.entries.size(), 2u);
    EXPECT_EQ(s.entries[0].text, "Compacted the session to a summary:");
    EXPECT_EQ(s.entries[1].text, "## Summary");
    EXPECT_EQ(s.tokens_in, 1000u);
    EXPECT_EQ(s.status, "✓ compacted · 1000t in / 200t out");
    s.busy = true;
    handle_slash(ctx, s, "compact");
    EXPECT_EQ(s.entries.back().text, "wait for the current run to finish first");
    // Three requests for four commands: the one given while busy was refused before it reached the
    // provider.
    EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(Wizards, ReviewAsksTheModelAboutTheRunsOwnFolder)
{
    test::GitRepo repo;
    repo.commit("first", {{"a.txt", "one\n"}});
    repo.write("a.txt", "two\n");
    repo.git({"add", "a.txt"});
    // Review has to use the folder of the session. The test process itself runs somewhere else,
    // where this change would not be found.
    s.cwd = repo.path().string();
    test::ScriptedServer server;
    {
        std::unique_lock lock(ctx.config->mu);
        ctx.config->value.provider = "openai";
        ctx.config->value.api_base = server.url("/v1");
    }
    server.push(test::Reply::openai_sse({test::content_payload("Looks fine."), test::usage_payload(10, 5)}));
    server.push(test::Reply::text(500, "down"));
    handle_slash(ctx, s, "review");
    ASSERT_GE(s.entries.size(), 2u);
    EXPECT_EQ(s.entries[s.entries.size() - 2].text, "Code review of uncommitted changes:");
    EXPECT_EQ(s.entries.back().text, "Looks fine.");
    EXPECT_EQ(s.entries.back().kind, "ai");
    EXPECT_EQ(s.tokens_in, 10u);
    std::string asked = server.requests()[0].body;
    // The body is raw JSON, so the line break shows up as a backslash and an n. The M in the first
    // status column marks the change as staged.
    EXPECT_NE(asked.find("## git status\\nM  a.txt"), std::string::npos) << asked;
    EXPECT_NE(asked.find("+two"), std::string::npos) << asked;
    handle_slash(ctx, s, "review");
    EXPECT_EQ(s.entries.back().text.rfind("review failed (", 0), 0u) << s.entries.back().text;
    EXPECT_NE(s.entries.back().text.find("+two"), std::string::npos) << "the raw diff instead";
}

// What one turn's worker sends, against a scripted provider: the whole turn
// on its thread, then every message it left in the channel.
std::vector<StreamMsg> run_turn(test::ScriptedServer& server, const std::string& model = "gpt-4o")
{
    auto config = std::make_shared<SharedConfig>();
    config->value = ModelConfig{model, "openai", std::string("sk-t"), server.url("/v1")};
    auto tx = std::make_shared<MsgChannel>();
    // The worker is joined before anything is read, so an empty channel afterwards means the end
    // of the turn and not a pause. It also means the channel must hold a whole turn unread.
    start_worker(config, "the system text", "the prompt", tx, CancelToken()).join();
    std::vector<StreamMsg> out;
    while (auto m = tx->try_receive())
        out.push_back(*m);
    return out;
}

// Writes a turn as one short string, so order, number and content of the messages are compared at
// once: one piece "x" without a token count reads "T(x)D(0,0)". A message that is none of the
// first three is taken to be an Error, and std::get throws if it is not.
std::string describe(const std::vector<StreamMsg>& msgs)
{
    std::string out;
    for (const auto& m : msgs) {
        if (auto* t = std::get_if<Token>(&m))
            out += "T(" + t->text + ")";
        else if (auto* tool = std::get_if<Tool>(&m))
            out += "U(" + tool->name + ")";
        else if (auto* d = std::get_if<Done>(&m))
            out += "D(" + std::to_string(d->tokens_in) + "," + std::to_string(d->tokens_out) + ")";
        else
            out += "E(" + std::get<Error>(m).text + ")";
    }
    return out;
}

TEST(StreamWorker, MessagesOfOneTurn)
{
    test::ScriptedServer server;
    struct Case {
        test::Reply reply;
        const char* messages;
    };
    // Without a usage payload the counts stay 0. An error inside a running stream gives two
    // Errors, the provider's text and then a general one, and no Done follows them.
    Case cases[] = {
        {test::Reply::openai_sse({test::content_payload("Hel"), test::content_payload("lo"), test::content_payload("!"),
                                  test::tool_call_payload(0, "read_file", "{}"), test::usage_payload(7, 9)}),
         "T(Hel)T(lo)T(!)U(read_file)D(7,9)"},
        {test::Reply::openai_sse({test::content_payload("x")}), "T(x)D(0,0)"},
        {test::Reply::openai_sse({test::content_payload("cut "), R"({"error":{"message":"overloaded"}})"}, false),
         "T(cut )E(overloaded)E(provider error)"},
    };
    for (auto& c : cases) {
        server.push(c.reply);
        EXPECT_EQ(describe(run_turn(server)), c.messages);
    }
    // One system message and one user message, no tools.
    Json body = Json::parse(server.requests()[0].body);
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(body["messages"][0]["content"], "the system text");
    EXPECT_EQ(body["messages"][1]["content"], "the prompt");
    EXPECT_FALSE(body.contains("tools"));
    EXPECT_EQ(server.requests()[0].header("authorization").value_or(""), "Bearer sk-t");
    // A stream that cannot start: one Error with the client's text.
    server.push(test::Reply::text(500, "down"));
    auto failed = run_turn(server);
    // A refused request gives a single message, unlike the broken stream above, which had already
    // delivered text and ended in two Errors.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Error>(failed[0]));
    // The cost comes from the catalogue, the fallback prices for an unknown model.
    server.push(test::Reply::openai_sse({test::usage_payload(1000000, 0)}));
    auto priced = run_turn(server, "no-such-model");
    ASSERT_EQ(priced.size(), 1u);
    // One million input tokens and no output tokens cost 2.0, which pins the fallback input price
    // at 2.0 per million.
    EXPECT_DOUBLE_EQ(std::get<Done>(priced[0]).cost, 2.0);
}

TEST(StreamWorker, CancelEndsTheTurnWithDoneAndTheTextSoFar)
{
    test::ScriptedServer server;
    std::vector<std::string> pieces;
    for (int i = 0; i < 100; ++i)
        pieces.push_back(test::content_payload("w" + std::to_string(i) + " "));
    auto reply = test::Reply::openai_sse(pieces);
    reply.delay_pieces(std::chrono::milliseconds(40));
    server.push(reply);
    auto config = std::make_shared<SharedConfig>();
    config->value = ModelConfig{"gpt-4o", "openai", std::string("sk-t"), server.url("/v1")};
    auto tx = std::make_shared<MsgChannel>();
    CancelToken cancel;
    std::thread worker = start_worker(config, "s", "p", tx, cancel);
    std::vector<StreamMsg> got;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The deadline turns a worker that sends nothing into a failed check instead of a test that
    // hangs.
    while (got.size() < 2 && std::chrono::steady_clock::now() < until) {
        if (auto m = tx->try_receive())
            got.push_back(*m);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(got.size(), 2u);
    cancel.cancel();
    worker.join();
    while (auto m = tx->try_receive())
        got.push_back(*m);
    EXPECT_TRUE(std::holds_alternative<Done>(got.back())) << describe(got);
    // The full answer is 100 pieces at 40 ms, about 4 seconds. The test cancels after two
    // messages, and the limit of 60 leaves room for a slow machine while still proving that the
    // rest was not read.
    EXPECT_LT(got.size(), 60u) << "the stream stopped early";
    EXPECT_EQ(std::get<Token>(got[0]).text, "w0 ");
}

// Quitting while the provider has not even answered: the worker does not
// wait for it (the answer would come after 20 s) and ends with Done.
TEST(StreamWorker, CancelBeforeTheProviderAnswers)
{
    test::ScriptedServer server;
    auto reply = test::Reply::openai_sse({test::content_payload("late")});
    reply.delay_head(std::chrono::seconds(20));
    server.push(reply);
    auto config = std::make_shared<SharedConfig>();
    config->value = ModelConfig{"gpt-4o", "openai", std::string("sk-t"), server.url("/v1")};
    auto tx = std::make_shared<MsgChannel>();
    CancelToken cancel;
    std::thread worker = start_worker(config, "s", "p", tx, cancel);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits until the request has arrived, so the cancel hits a worker that is waiting for the
    // answer and not one that has yet to ask.
    while (server.request_count() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(server.request_count(), 1u);
    cancel.cancel();
    worker.join();
    std::vector<StreamMsg> got;
    while (auto m = tx->try_receive())
        got.push_back(*m);
    EXPECT_EQ(describe(got), "D(0,0)");
}

TEST(GitReview, ReportsWhatGitSaysAndCountsStagedChanges)
{
    test::GitRepo clean;
    clean.commit("first", {{"a.txt", "one\n"}});
    EXPECT_EQ(review_input(clean.path().string()).message, "no uncommitted changes to review");
    EXPECT_EQ(diff_text(clean.path().string()), "No changes (working tree is clean).");

    test::GitRepo untracked;
    untracked.commit("first", {{"a.txt", "one\n"}});
    untracked.write("new.txt", "x\n");
    // Git lists an untracked file in its status but not in a diff. The result is then a message to
    // show, with no diff for a model to read.
    EXPECT_EQ(review_input(untracked.path().string()).message, "changed files (no textual diff):\n?? new.txt");

    test::GitRepo staged;
    staged.commit("first", {{"a.txt", "one\n"}});
    staged.write("a.txt", "two\n");
    staged.git({"add", "a.txt"});
    ReviewInput in = review_input(staged.path().string());
    EXPECT_FALSE(in.message.has_value());
    EXPECT_NE(in.diff.find("+two"), std::string::npos);
    // The change is already staged, so a plain git diff against the index would be empty. Both
    // functions have to include what is in the index.
    EXPECT_NE(diff_text(staged.path().string()).find("-one"), std::string::npos);

    // A repository without a first commit has no HEAD to compare with, yet the staged file must
    // still show up as added.
    test::GitRepo unborn;
    unborn.write("b.txt", "new\n");
    unborn.git({"add", "b.txt"});
    EXPECT_NE(review_input(unborn.path().string()).diff.find("+new"), std::string::npos);

    test::TempDir outside;
    auto msg = review_input(outside.path().string()).message;
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->rfind("not a git repository", 0), 0u);
    EXPECT_NE(msg->find("fatal:"), std::string::npos);
    EXPECT_EQ(diff_text(outside.path().string()).rfind("not a git repository", 0), 0u);
}

TEST(CapturedOutput, PrintedTextLandsInTheResult)
{
    // Surrounding white space is trimmed. Error output is caught as well, and a command that
    // prints nothing is reported by its exit status, so the transcript does not get an empty
    // entry.
    EXPECT_EQ(capture_stdout([] { std::printf("  listed\n"); }), "listed");
    EXPECT_EQ(capture_stdout([] { std::fprintf(stderr, "warned\n"); }), "warned");
    EXPECT_EQ(capture_stdout([] {}), "(exit 0)");
    Captured c = capture_status([] {
        // No newline and no flush here: the capture itself has to bring the text out of the stdio
        // buffer before it reads the result.
        std::fputs("x", stdout);
        return 3;
    });
    EXPECT_EQ(c.text, "x");
    EXPECT_EQ(c.status, 3);
}

TEST(PrivateFiles, MadeForTheUserAlone)
{
    auto a = make_private_file("pelunox-transcript-test-", ".md");
    auto b = make_private_file("pelunox-transcript-test-", ".md");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->extension(), ".md");
    struct stat st {};
    ASSERT_EQ(::stat(a->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(a->parent_path().c_str(), &st), 0);
    // Only the group and other bits are tested. The folder must be closed to other users too,
    // which rules out putting the file directly in a shared temporary folder.
    EXPECT_EQ(st.st_mode & 077, 0u);
    ASSERT_TRUE(write_private(*a, "text"));
    // A planted link is not followed.
    fs::remove(*b);
    fs::create_symlink(*a, *b);
    // The link leads to a file this user may write, so an ordinary open would succeed and
    // overwrite "text". The refusal has to come from the link itself.
    EXPECT_FALSE(write_private(*b, "other"));
    fs::remove(*a);
    fs::remove(*b);
}

}  // namespace
}  // namespace pelunox::cli::screen
