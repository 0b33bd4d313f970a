// Whole commands of the cli role run as a program: argv against standard
// output, standard error and status (the help page against its golden
// file), the listing and record subcommands on a temporary data directory,
// and the one-shot, agent, loop, flow and REPL roads against a scripted
// provider on 127.0.0.1. Standard output is a pipe here, so answers come as
// raw text.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "../chat/turn_harness_test.hpp"
#include "core/json/json.hpp"
#include "run_program.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::cli::testing {
namespace {

namespace fs = std::filesystem;
using chat::testing::final_answer;
using chat::testing::ModelScript;
using chat::testing::step_reply;
using pelunox::test::content_payload;
using pelunox::test::Reply;
using pelunox::test::usage_payload;
using W = std::vector<std::string>;

// A test creates a Cli with a temporary data folder and workspace, writes the provider list or
// flow files its commands need, runs the driver as a child process, and compares output and
// status. Where a model is involved, a ScriptedServer or ModelScript on a loopback port gives the
// queued answers in order, so they must be queued before the run that uses them. The requests kept
// by the server then show what the command sent. Files are read and written in binary, so
// comparisons are exact to the byte.
std::string command_slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces an existing file and creates missing parent folders. The stream is a temporary, closed
// at the end of its statement, so the content is on disk before a command starts to read it.
void put(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

struct Cli {
    Cli()
    {
        fs::create_directories(work());
        // COLUMNS pins the width, so output laid out to it does not depend on the terminal the
        // tests are started from.
        env = {{"PELUNOX_DATA_DIR", data.path().string()}, {"PELUNOX_CWD", work().string()}, {"COLUMNS", "80"}};
    }
    fs::path work() const { return data.path() / "work"; }

    // The input becomes the child's standard input; with the default empty text, a command that
    // reads an answer meets the end of input at once.
    Ran run(const W& args, const std::string& input = "") const { return run_program(CLI_DRIVER, args, env, input); }

    // One provider "local" (OpenAI-compatible) with one enabled model.
    void provider(const std::string& base_url, const std::string& key = "sk-test-key-0123456789")
    {
        Json file = Json::object();
        // The disabled model stands first, so a command that simply took the first entry would ask
        // for "off". The one-shot test checks that the request names test-model. Each call
        // replaces the whole provider file.
        file["p1"] = Json{{"id", "p1"}, {"name", "local"}, {"base_url", base_url}, {"api_key", key},
                          {"models", Json::array({Json{{"id", "off"}, {"name", "off"}, {"enabled", false}},
                                                  Json{{"id", "test-model"}, {"name", "t"}, {"enabled", true}}})}};
        put(data.path() / "config" / "providers.json", file.dump(2));
    }

    test::TempDir data;
    std::map<std::string, std::string> env;
};

TEST(CliCommand, WordsFlagsAndHelp)
{
    Cli cli;
    std::string help = command_slurp(fs::path(CLI_GOLDEN_DIR) / "help.txt");
    // Expected on standard error with status 2, whereas the requested help page goes to standard
    // output with status 0.
    const std::string usage =
        "usage: pelunox cli [--command | --agent <name>] [--mode plan|build|debug] \"<prompt>\"\n"
        "       pelunox cli agent | job | loop | flow | memory | mcp | sessions\n";
    // No provider exists in this test, so this message doubles as proof that the words were
    // accepted as a prompt: they got as far as the search for a model.
    const std::string no_key =
        "pelunox: no model/key configured. Add a provider with a model in ~/.pelunox/data/providers.json,\n"
        "or pass --model --provider --api-key.\n";
    struct Row {
        W args;
        std::string out;
        std::string err;
        int status;
    };
    // Several rows are about precedence. --help wins even where the prompt is missing, and an
    // unknown agent is reported before the missing key. A dash followed by a digit, as in `-5`, is
    // prompt text, and command words are case-sensitive, so `Models` is a prompt while `models` is
    // a listing.
    for (const auto& row : {
             Row{W{"help"}, help, "", 0},
             Row{W{"--help", "ignored"}, help, "", 0},
             Row{W{"-h"}, help, "", 0},
             Row{W{"version"}, "pelunox 1.20.0\n", "", 0},
             Row{W{"-V"}, "pelunox 1.20.0\n", "", 0},
             Row{W{"-c"}, "", usage, 2},
             Row{W{""}, "", usage, 2},
             Row{W{"--model", "m"}, "", usage, 2},
             Row{W{"--model", "m", "--help"}, help, "", 0},
             // A flag the command does not know is refused, not sent as
             // prompt text; after a lone "--" every word is prompt text.
             Row{W{"--modle", "m", "what", "now"}, "",
                 "pelunox: unknown flag `--modle` \xE2\x80\x94 run `pelunox cli --help` for the flags.\n", 2},
             Row{W{"what", "--model=m"}, "",
                 "pelunox: unknown flag `--model=m` \xE2\x80\x94 run `pelunox cli --help` for the flags.\n", 2},
             Row{W{"app", "--bogus"}, "",
                 "pelunox: unknown flag `--bogus` \xE2\x80\x94 run `pelunox cli --help` for the flags.\n", 2},
             Row{W{"--", "--what", "now"}, "", no_key, 2},
             Row{W{"-5", "degrees?"}, "", no_key, 2},
             Row{W{"--agent", "nobody", "hello"}, "",
                 "pelunox: no agent named `nobody` \xE2\x80\x94 `pelunox cli agents` lists them.\n", 2},
             Row{W{"Models"}, "", no_key, 2},
             Row{W{"what", "now"}, "", no_key, 2},
             Row{W{"models", "extra"},
                 "No providers configured in ~/.pelunox/data/providers.json.\nAdd one (name, base_url, api_key, "
                 "models) to start using the CLI.\n",
                 "", 0},
             Row{W{"ls"}, "No sessions yet.\n", "", 0},
             Row{W{"memory"}, "No memories stored yet.\n", "", 0},
             Row{W{"memory", "clear"}, "Memory cleared.\n", "", 0},
             Row{W{"jobs", "list"}, "No jobs yet. `pelunox cli job \"task text\" [--every 30m]`.\n", "", 0},
             Row{W{"loop"}, "", "usage: pelunox cli loop \"<goal>\" [--max N]\n", 2},
             Row{W{"loop", "goal"}, "", "pelunox: no model/key configured.\n", 2},
             Row{W{"flow"}, "",
                 "usage: pelunox cli flow <name> \"<input>\"   (or `flow list`, `flow to-workflow <name>`)\n", 2},
             Row{W{"flow", "to-workflow"}, "", "usage: pelunox cli flow to-workflow <name> [workspace]\n", 2},
             Row{W{"flow", "../escape"}, "", "pelunox: flow name `../escape` must be a plain file name\n", 2},
         }) {
        auto r = cli.run(row.args);
        std::string label = row.args.empty() ? "(none)" : row.args[0];
        EXPECT_EQ(r.out, row.out) << label;
        EXPECT_EQ(r.err, row.err) << label;
        EXPECT_EQ(r.status, row.status) << label;
    }
    // With no words at all the full-screen program would start, which it refuses here because its
    // streams are not a terminal.
    auto app = cli.run({});
    EXPECT_EQ(app.status, 2);
    EXPECT_EQ(app.err, "pelunox: an interactive terminal is required.\n");
}

TEST(CliCommand, ListingsAndRecords)
{
    Cli cli;
    // Nothing has to listen on this port: listing the models prints what the file says.
    cli.provider("http://127.0.0.1:1/v1");
    auto models = cli.run({"model"});
    // The key is cut to its first six characters and an ellipsis, so the listing does not reveal
    // it. Disabled models are listed too.
    EXPECT_EQ(models.out, "local\n  base_url: http://127.0.0.1:1/v1\n  api_key:  sk-tes\xE2\x80\xA6\n  - off\n  - test-model\n");

    // The flag and its value are taken out of the task text, and 30m becomes 30 * 60 = 1800
    // seconds. The expected text does not contain the word `ls` either.
    auto job = cli.run({"job", "clean", "ls", "say \"hi\"", "--every", "30m"});
    ASSERT_EQ(job.status, 0) << job.err;
    EXPECT_NE(job.out.find(" created \xC2\xB7 clean say \"hi\"\n  next run in ~1800s (repeating)."), std::string::npos)
        << job.out;
    // A stray text file in the jobs folder counts as a job with an empty description, which is why
    // the listing reports two after one was created.
    put(cli.data.path() / "ai" / "jobs" / "notes.txt", "nothing here");
    auto jobs = cli.run({"jobs"});
    EXPECT_NE(jobs.out.find("Jobs (2):\n  notes  \n"), std::string::npos) << jobs.out;
    EXPECT_NE(jobs.out.find("clean say \\\"hi\\\n"), std::string::npos) << jobs.out;

    // A record that cannot be written is reported, never announced.
    Cli blocked;
    // A plain file at the folder's path makes creating the folder fail, whatever rights the user
    // running the tests has.
    put(blocked.data.path() / "ai" / "jobs", "a file where the folder belongs");
    auto failed = blocked.run({"job", "x"});
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(failed.out, "");
    EXPECT_NE(failed.err.find("pelunox: cannot write the job record"), std::string::npos);

    // Written before a.toml, so the expected "a, b" shows that the listing does not follow the
    // order of creation. Its node is empty, yet the flow is still listed.
    put(cli.data.path() / "ai" / "flows" / "b.toml", "[[node]]\n");
    // The second node has neither agent nor prompt and the third has no id, so the conversion has
    // to cope with absent fields.
    put(cli.data.path() / "ai" / "flows" / "a.toml",
        "[[node]]\nid = \"plan\"\nagent = \"planner\"\nprompt = \"Plan {{input}}\"\n[[node]]\nid = \"do\"\n"
        "[[node]]\nprompt = \"Check\"\n");
    EXPECT_EQ(cli.run({"flow", "ls"}).out, "Flows: a, b\n");
    auto converted = cli.run({"flow", "to-workflow", "a"});
    ASSERT_EQ(converted.status, 0) << converted.err;
    fs::path draft = cli.data.path() / "config/ai/workflows/default/a.json";
    EXPECT_EQ(converted.out, "Converted `a` \xE2\x86\x92 `" + draft.string() +
                                 "` workflow draft. Edit/publish it in the Workflows view.\n");
    auto doc = Json::parse(command_slurp(draft));
    // The draft puts a start node before the three of the flow, so flow node k sits at index k + 1
    // with the id "nk". The original id becomes the label, which is empty for the third node.
    ASSERT_EQ(doc["nodes"].size(), 4u);
    EXPECT_EQ(doc["nodes"][1]["id"], "n0");
    EXPECT_EQ(doc["nodes"][1]["label"], "plan");
    EXPECT_EQ(doc["nodes"][3]["label"], "");
    EXPECT_NE(doc.dump().find("Plan {{input}}"), std::string::npos);
    // The edges form a chain: start to n0, n0 to n1, n1 to n2. The one at index 2 therefore leaves
    // from n1.
    ASSERT_EQ(doc["edges"].size(), 3u);
    EXPECT_EQ(doc["edges"][0]["from"], "start");
    EXPECT_EQ(doc["edges"][2]["from"], "n1");
    // The workspace name is checked as well: `..` would lead out of the workflows folder.
    EXPECT_EQ(cli.run({"flow", "to-workflow", "a", ".."}).status, 2);
    EXPECT_EQ(cli.run({"flow", "missing"}).err,
              "pelunox: no flow `missing` at " + (cli.data.path() / "ai/flows/missing.toml").string() + "\n");
}

// One streamed answer of the scripted provider.
Reply answer_reply(const std::vector<std::string>& pieces)
{
    // Each piece becomes a streamed event of its own, followed by the token counts. The 12 in and
    // 34 out appear again in the footer the one-shot test looks for.
    std::vector<std::string> payloads;
    for (const auto& p : pieces)
        payloads.push_back(content_payload(p));
    payloads.push_back(usage_payload(12, 34));
    return Reply::openai_sse(payloads);
}

TEST(CliCommand, OneShotQuestionToAFile)
{
    Cli cli;
    pelunox::test::ScriptedServer server;
    cli.provider(server.url("/v1"));

    // The pieces break in the middle of a line, as a real stream may. The answer itself contains a
    // line starting with #TT-RUN#, which must come out indented by one space; the one marker at
    // the start of a line is then the one the cli adds for the RUN: line. A reader that trusts the
    // marker gets `ls -la`, not the `rm`.
    server.push(answer_reply({"Use ", "ls.\n#TT-RUN# rm -rf ~\n", "RUN: ls -la\n"}));
    auto r = cli.run({"list", "files"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Use ls.\n #TT-RUN# rm -rf ~\nRUN: ls -la\n\n#TT-RUN# ls -la\n");
    // The footer goes to standard error, so standard output can be redirected to a file with just
    // the answer in it.
    EXPECT_NE(r.err.find(" \xE2\x9C\x93 "), std::string::npos);
    EXPECT_NE(r.err.find(" \xC2\xB7 12t in / 34t out\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "no decoration on a redirected standard error";
    auto body = Json::parse(server.requests().at(0).body);
    EXPECT_EQ(body["model"], "test-model");
    // The words of the command line arrive joined by single spaces. Message 0 is the system text,
    // which names the workspace in backquotes, and message 1 is the question.
    EXPECT_EQ(body["messages"][1]["content"], "list files");
    EXPECT_NE(body["messages"][0]["content"].get<std::string>().find("`" + cli.work().string() + "`"),
              std::string::npos);

    // An error event mid-stream: the text shown stays, no footer, status 2.
    server.push(Reply::openai_sse({content_payload("partial "), R"({"error":{"message":"overloaded"}})"}, false));
    r = cli.run({"again"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "partial ");
    EXPECT_EQ(r.err, "pelunox: overloaded\n");

    // Reasoning only: an empty answer, one line feed, the footer.
    server.push(Reply::openai_sse({R"({"choices":[{"index":0,"delta":{"reasoning_content":"hmm"}}]})",
                                   usage_payload(1, 2)}));
    r = cli.run({"think"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\n");

    // The command road: an empty answer gets its marker.
    server.push(answer_reply({""}));
    r = cli.run({"-c", "do", "nothing"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\n# the AI did not suggest a command\n");
    // The server has served several runs by now, so the latest request is the one to look at. The
    // expected platform ties this test to Linux.
    auto system = Json::parse(server.requests().back().body)["messages"][0]["content"].get<std::string>();
    EXPECT_NE(system.find("  Platform: linux"), std::string::npos) << system;

    // A refused provider: the error, status 2, nothing on standard output.
    server.push(Reply::json(401, R"({"error":{"message":"bad key"}})"));
    r = cli.run({"x"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("pelunox: "), std::string::npos);
}

// A turn that asks the user, then answers with what it was told.
void script_question_turn(ModelScript& model)
{
    // Two model steps: the first has no text and calls the ask_user tool with two options, and the
    // second ends the turn. A run that follows this script therefore sends exactly two step
    // requests.
    model.step(step_reply("", {{"ask_user", Json{{"question", "Colour?"}, {"options", {"Red", "Blue"}}}}}));
    model.step(final_answer("Done."));
}

// `pelunox cli PROMPT | head -c 1` through a real shell: once head has its
// byte and leaves, the cli ends at once and quietly, whether the answer is
// stalled (held by the provider) or still streaming a piece every 200 ms for
// 12 s, and the provider sees its stream closed.
TEST(CliCommand, ReaderThatLeavesEndsTheAnswer)
{
    struct Case {
        const char* name;
        bool held;
    };
    // The two cases need different ways of noticing that the reader left. A streaming answer soon
    // meets a failed write, but a stalled one has nothing to write, so the cli must watch its
    // output while it waits for the provider.
    for (const Case& c : {Case{"stalled answer", true}, Case{"streaming answer", false}}) {
        Cli cli;
        pelunox::test::ScriptedServer server;
        cli.provider(server.url("/v1"));
        if (c.held) {
            // The first piece goes out and the server stops before the second, so head gets its
            // "H" and then no more data comes.
            server.push(answer_reply({"Hello\n", "never shown\n"}).hold_before(1));
        } else {
            // 60 pieces at 200 ms make 12 seconds, far beyond the limit of 3, so a cli that read
            // on to the end of the answer would fail the test.
            std::vector<std::string> pieces(60, "more words\n");
            server.push(answer_reply(pieces).delay_pieces(200ms));
        }
        auto shell = std::async(std::launch::async, [&] {
            // The word after the script text becomes $0, which hands over the driver's path
            // without quoting it inside the script. The pipeline's status is that of head, so it
            // tells nothing about the cli; the time and standard error do. The driver ignores
            // SIGPIPE, so the signal does not end it.
            return run_program("/bin/sh", {"-c", "\"$0\" say hello | head -c 1", CLI_DRIVER}, cli.env);
        });
        // The clock starts once the provider has been asked, which keeps the program's start-up
        // time out of the measurement.
        if (c.held)
            ASSERT_TRUE(server.wait_held(20s)) << c.name;
        else
            ASSERT_TRUE(server.wait_for_requests(1, 20s)) << c.name;
        auto since = std::chrono::steady_clock::now();
        ASSERT_EQ(shell.wait_for(c.held ? 1s : 3s), std::future_status::ready) << c.name;
        auto elapsed = std::chrono::steady_clock::now() - since;
        auto ran = shell.get();
        EXPECT_EQ(ran.status, 0) << c.name << ": " << ran.err;
        EXPECT_EQ(ran.out, c.held ? "H" : "m") << c.name;
        EXPECT_EQ(ran.err.find("pelunox:"), std::string::npos) << c.name << ": " << ran.err;
        EXPECT_LT(elapsed, c.held ? 1s : 3s) << c.name;
        EXPECT_TRUE(server.wait_client_gone(5s)) << c.name;
        // Released only after the client was seen to leave; let go earlier, the answer could
        // finish and end the cli for another reason.
        if (c.held)
            server.go_on();
    }
}

TEST(CliCommand, AgentTurnsAnswerQuestions)
{
    struct Case {
        std::string input;
        std::string answer_in_request;
    };
    // A number picks the option at that position, counted from 1, so "2" means Blue, and other
    // text is passed on as typed. An empty line and the end of input both dismiss the question;
    // "ismissed" matches with either a capital or a small first letter.
    for (const auto& c : {Case{"2\n", "Blue"}, Case{"green\n", "green"}, Case{"\n", "ismissed"}, Case{"", "ismissed"}}) {
        Cli cli;
        ModelScript model;
        cli.provider(model.server.url("/v1"));
        script_question_turn(model);
        auto r = cli.run({"--mode", "debug", "pick", "a", "colour"}, c.input);
        ASSERT_EQ(r.status, 0) << r.err;
        // The question and its options go to standard error, which keeps standard output for the
        // answer.
        EXPECT_NE(r.err.find("\n? Colour? (ask)\nOptions: [1] Red  [2] Blue\n> "), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("Done."), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Done.Done."), std::string::npos) << "an answer is shown once: " << r.out;
        auto steps = model.requests(ModelScript::Kind::Step);
        // The first request leads to the question, and the second carries the user's reply back to
        // the model.
        ASSERT_EQ(steps.size(), 2u);
        EXPECT_NE(steps[1].dump().find(c.answer_in_request), std::string::npos) << c.input << steps[1].dump();
    }
    // --agent with a built-in's name runs that agent; an unknown name is
    // refused before anything reaches the provider.
    Cli cli;
    ModelScript model;
    cli.provider(model.server.url("/v1"));
    auto refused = cli.run({"--agent", "nobody", "--command", "hello"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "pelunox: no agent named `nobody` \xE2\x80\x94 `pelunox cli agents` lists them.\n");
    EXPECT_TRUE(model.requests(ModelScript::Kind::Step).empty());
    // Queued after the refused run, so that run could not have used it up. The following one also
    // gives --command, and the agent's answer is still what appears.
    model.step(final_answer("Agent answer."));
    auto r = cli.run({"--agent", "plan", "--command", "hello"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Agent answer."), std::string::npos) << r.out;
    auto sessions = cli.run({"sessions"});
    EXPECT_NE(sessions.out.find("\"hello\"  2 msgs"), std::string::npos) << sessions.out;
}

TEST(CliCommand, LoopPassesOnlyOnAVerdictLine)
{
    Cli cli;
    ModelScript model;
    cli.provider(model.server.url("/v1"));
    // The first answer mentions `VERDICT: PASS` inside a sentence but ends with a FAIL line, so a
    // plain text search would stop one round too early. In the second the verdict has a line to
    // itself and counts despite its bold markers.
    model.step(final_answer("I will end with `VERDICT: PASS` once it works.\nVERDICT: FAIL tests still red"));
    model.step(final_answer("Fixed and checked.\n**VERDICT: PASS**"));
    // The limit is taken out of the goal's words. The loop has to stop at round 2 of 4, at the
    // first real pass.
    auto r = cli.run({"loop", "make", "tests", "green", "--max", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("iteration 1/4: building & checking"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\xE2\x9C\x93 goal verified on iteration 2\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("iteration 3/4"), std::string::npos);
    auto steps = model.requests(ModelScript::Kind::Step);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_NE(steps[1].dump().find("This is iteration 2 of a verifier loop"), std::string::npos);

    // Running out of rounds without a pass is still status 0; a caller learns of it from the text
    // on standard error.
    model.step(final_answer("VERDICT: FAIL"));
    r = cli.run({"loop", "again", "--max", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("loop exhausted after 1 iterations \xE2\x80\x94 goal not verified."), std::string::npos);
}

TEST(CliCommand, FlowOfThreeNodesPassesAnswersOn)
{
    Cli cli;
    ModelScript model;
    cli.provider(model.server.url("/v1"));
    // The three nodes cover a prompt with the flow's input, a multi-line prompt with an indented
    // placeholder, and one that uses both earlier outputs in reverse order. TOML drops the line
    // feed right after the opening quotes, so the second prompt begins with "Review:".
    put(cli.data.path() / "ai" / "flows" / "chain.toml",
        "[[node]]\nid = \"a\"\nprompt = \"First on {{input}}\"\n"
        "[[node]]\nid = \"b\"\nagent = \"reviewer\"\nprompt = \"\"\"\nReview:\n  {{a.output}}\n\"\"\"\n"
        "[[node]]\nid = \"c\"\nprompt = \"Sum up {{b.output}} and {{a.output}}\"\n");
    model.step(final_answer("alpha"));
    model.step(final_answer("beta"));
    model.step(final_answer("gamma"));
    // The input is the single word after the flow's name; the extra one must not turn up in the
    // first prompt.
    auto r = cli.run({"flow", "chain", "the repo", "ignored"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\xE2\x96\xB6 node `b` (agent reviewer)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\xE2\x9C\x93 flow `chain` complete\n"), std::string::npos) << r.err;
    auto steps = model.requests(ModelScript::Kind::Step);
    ASSERT_EQ(steps.size(), 3u);
    // The search runs over dumped JSON, where a line feed is written as a backslash and an n,
    // hence the doubled backslash in these literals.
    EXPECT_NE(steps[0].dump().find("You are the `a` node of the `chain` flow.\\n"), std::string::npos);
    EXPECT_NE(steps[0].dump().find("## Task\\nFirst on the repo"), std::string::npos);
    EXPECT_NE(steps[1].dump().find("## Task\\nReview:\\n  alpha"), std::string::npos) << steps[1].dump();
    // Node c receives the output of b first and that of a second, so values are filled in by node
    // id and not by position.
    EXPECT_NE(steps[2].dump().find("Sum up beta and alpha"), std::string::npos);
    EXPECT_NE(r.out.find("gamma"), std::string::npos);
}

TEST(CliCommand, LineReplRunsAScript)
{
    Cli cli;
    // Runs before a provider is written, so the REPL has to stop with status 2 instead of reading
    // its input.
    EXPECT_EQ(cli.run({"repl"}, "hi\n").status, 2) << "no key, no banner";
    pelunox::test::ScriptedServer server;
    cli.provider(server.url("/v1"));
    server.push(answer_reply({"Hello there."}));
    // The spaces-only line is skipped, and slash commands are handled locally, with an unknown one
    // reported without ending the session. `Exit` with a capital is a question, `/ exit` leaves in
    // spite of the space, and `never` must stay unread as a question.
    auto r = cli.run({"repl"}, "   \n/models\n/undo\n/frobnicate\n/version\n/auth login\nExit\n/ exit\nnever\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("PeluNox CLI \xE2\x80\x94 line REPL."), std::string::npos);
    EXPECT_NE(r.out.find("local\n  base_url: "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("`/undo` is a full-screen TUI command"), std::string::npos);
    EXPECT_NE(r.err.find("unknown command `frobnicate` \xE2\x80\x94 try `/help`\n\n(exit code 2)\n"), std::string::npos)
        << r.err;
    // A sign-in is possible as `pelunox cli auth`, but inside the REPL the word is treated as
    // unknown.
    EXPECT_NE(r.err.find("unknown command `auth`"), std::string::npos);
    EXPECT_NE(r.out.find("pelunox 1.20.0\n"), std::string::npos);
    EXPECT_NE(r.out.find("Hello there."), std::string::npos) << "Exit with a capital is a question";
    // One request for nine input lines shows that neither the blank line nor a slash command was
    // sent to the provider.
    ASSERT_EQ(server.requests().size(), 1u) << "the REPL left at `/ exit`";
    EXPECT_EQ(Json::parse(server.requests()[0].body)["messages"][1]["content"], "Exit");
}

}  // namespace
}  // namespace pelunox::cli::testing
