// The persona menu, reading a model's answer, and the classification call
// against a scripted provider on 127.0.0.1.

#include <gtest/gtest.h>

#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "core/text/utf8.hpp"
#include "agents/classifier.hpp"
#include "agents/classify.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::agents;
using pelunox::test::Reply;
using pelunox::test::ScriptedServer;
using pelunox::test::TempDir;

namespace {

// Takes classification apart from its inputs to its result: the menu of agents, the parsing of an
// answer, the two prompts, and last the whole call against a scripted server. The helpers build
// agents and messages in memory, so the parsing and prompt tests need no files. The last test
// writes a persona file and runs the coroutine, with replies queued on the server before each
// call. Its request count runs on across both calls.
std::vector<Agent> named(std::vector<std::string> names)
{
    std::vector<Agent> out;
    for (auto& n : names)
        out.push_back(Agent{n, n, "", "build", false, std::nullopt, std::nullopt});
    return out;
}

models::Message msg(std::string id, std::string role, std::string content)
{
    models::Message m;
    m.id = std::move(id);
    m.role = std::move(role);
    m.content = std::move(content);
    return m;
}

}  // namespace

TEST(Classifier, MenuLeavesOutAuto)
{
    TempDir tmp;
    EXPECT_EQ(classification_menu(tmp.path()),
              "- name: build\n  title: Build\n  mode: build\n  description: The default build agent: execute the task "
              "end-to-end with the full tool set.\n"
              "- name: plan\n  title: Plan\n  mode: plan\n  description: Analyze the codebase and the request, then "
              "produce a step-by-step plan without modifying anything.\n"
              "- name: debug\n  title: Debug\n  mode: debug\n  description: Closed-loop debugging: find what is actually "
              "failing, fix the root cause, and prove the fix with the verifier.");
    // One agent is excluded by its mode and the other by its name, which leaves an empty menu.
    auto with_auto = named({"x", "auto"});
    with_auto[0].mode = "auto";
    EXPECT_EQ(classification_menu_of(with_auto), "");
}

TEST(Classifier, ParsesAnswers)
{
    auto builtins = named({"build", "plan", "debug"});
    auto code = named({"code", "code-review"});
    struct Case {
        const char* answer;
        const std::vector<Agent>* candidates;
        std::optional<std::string> picked;
    };
    // An answer that is exactly a name wins outright; otherwise the text is scanned and the
    // earliest mention counts. In "the plan needs build", plan is chosen although build comes
    // first among the candidates. In "use code-review here" both names match at the same place,
    // and "code" is picked. Broken JSON falls through to the same scan.
    const Case cases[] = {
        {"build", &builtins, "build"},
        {"  ```build```  ", &builtins, "build"},
        {"Build", &builtins, "build"},
        {R"({"agent": "plan"})", &builtins, "plan"},
        {R"({"agent": 3, "name": "debug"})", &builtins, "debug"},
        {R"({"agent": 3} but debug)", &builtins, "debug"},
        {"name: \"debug\"", &builtins, "debug"},
        {"name: reviewer, though the plan needs build", &builtins, "plan"},
        {"debug\nbecause plan would be wrong", &builtins, "debug"},
        {"I'd go with PLAN, then build.", &builtins, "plan"},
        {"code-review", &code, "code-review"},
        {"use code-review here", &code, "code"},
        {"nothing fits", &builtins, std::nullopt},
        {"   ", &builtins, std::nullopt},
        {"build", nullptr, std::nullopt},
        {"ÉTUDE", nullptr, std::nullopt},
    };
    std::vector<Agent> none;
    auto accented = named({"étude"});
    for (const auto& c : cases) {
        // The null pointer stands for an empty candidate list, except for "ÉTUDE", which gets the
        // accented one and still finds nothing: case is folded for "Build" but not for the
        // accented letter. The answer is wrapped in a string so that contents are compared, not
        // pointers.
        const auto& cands = c.candidates ? *c.candidates : (std::string(c.answer) == "ÉTUDE" ? accented : none);
        EXPECT_EQ(parse_classifier_answer(c.answer, cands), c.picked) << c.answer;
    }
    EXPECT_EQ(parse_classifier_answer("étude", accented), "étude");
}

TEST(Classifier, RoutingPromptIsFollowedByTheMenu)
{
    auto prompt = classifier_system_prompt("- name: build");
    // Counts characters, not bytes, because the prompt contains a dash of several bytes. The 13 is
    // the length of "- name: build" and the 1 is the newline before it.
    EXPECT_EQ(utf8_char_count(prompt), 2054u + 1 + 13);
    EXPECT_TRUE(prompt.starts_with("You are a fast router. Pick the single best agent"));
    EXPECT_TRUE(prompt.ends_with("\n\nAvailable agents:\n- name: build"));
}

TEST(Classifier, UserMessage)
{
    // The only message in the chat is the task itself, found by its id and left out, so the chat
    // counts as empty and this as the first message.
    EXPECT_EQ(classifier_user_message({msg("m1", "user", "Build me a shop")}, "m1", "Build me a shop"),
              "Recent chat:\n(none \xE2\x80\x94 this is the first message)\n\nNew task:\nBuild me a shop\n\n"
              "First message of chat: yes\n\nAgent name:");

    std::vector<models::Message> chat;
    // Nine turns, m0 to m8, where m8 is the new task and is left out. The blank m7 is dropped
    // before the last six are taken, so turns 1 to 6 remain and turn 0 falls off. The role "tool"
    // is shown as Assistant, and the 400 letters of m5 are cut to 300.
    for (int i = 0; i < 9; ++i)
        chat.push_back(msg("m" + std::to_string(i), i % 2 ? "assistant" : "user", "turn " + std::to_string(i)));
    chat[7].content = "   ";
    chat[6].role = "tool";
    chat[5].content = std::string(400, 'z');
    std::string text = classifier_user_message(chat, "m8", "next");
    EXPECT_EQ(text, "Recent chat:\nAssistant: turn 1\nUser: turn 2\nAssistant: turn 3\nUser: turn 4\nAssistant: " +
                        std::string(300, 'z') + "\nAssistant: turn 6\n\nNew task:\nnext\n\nFirst message of chat: no\n\n"
                        "Agent name:");
}

TEST(Classifier, CallsTheModelAndRetriesOnce)
{
    TempDir tmp;
    fs::create_directories(personas_dir(tmp.path()));
    std::ofstream(personas_dir(tmp.path()) / "sql.md") << "---\nname: sql-expert\nmode: build\n---\nYou write SQL.";

    ScriptedServer server;
    llm::LlmConfig config;
    config.provider = "openai";
    config.model = "router-model";
    config.base_url = server.url("/v1");
    auto answer = [](const std::string& text) {
        // The answer text sits at choices[0].message.content, the shape of an OpenAI chat
        // completion.
        return Reply::json(200, Json{{"choices", Json::array({{{"message", {{"content", text}}}}})}}.dump());
    };
    asio::io_context io;
    auto classify = [&](std::string task) {
        auto f = asio::co_spawn(io,
                                classify_request(llm::resolve_endpoint(config), "s1", {msg("m1", "user", task)}, "m1", task, tmp.path()),
                                asio::use_future);
        // An io_context that has run out of work stays stopped, so without the restart the second
        // call's run would return at once and the wait on the future would never end.
        io.restart();
        io.run();
        return f.get();
    };

    // The failed first request uses up one attempt and the second succeeds, which makes two
    // requests. The backticks around the name are removed when the answer is read.
    server.push(Reply::json(500, R"({"error":{"message":"overloaded"}})"));
    server.push(answer("`sql-expert`"));
    auto picked = classify("Write a query for monthly revenue");
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->name, "sql-expert");
    ASSERT_EQ(server.request_count(), 2u);
    auto body = Json::parse(server.requests()[1].body);
    EXPECT_EQ(body["model"], "router-model");
    ASSERT_EQ(body["messages"].size(), 2u);
    std::string system = body["messages"][0]["content"];
    EXPECT_EQ(system.rfind("You are a fast router. Pick the single best agent (by its name) for the NEW task below, "
                           "given the recent chat. Reply with ONLY the agent's name from the list \xE2\x80\x94 no "
                           "quotes, no explanation, nothing else.",
                           0),
              0u);
    EXPECT_NE(system.find("Available agents:\n- name: build\n"), std::string::npos);
    EXPECT_NE(system.find("- name: sql-expert\n  title: sql-expert\n  mode: build"), std::string::npos);
    // The content "x" does not matter, because the message with the id of the task is left out of
    // the recent chat.
    EXPECT_EQ(body["messages"][1]["content"],
              classifier_user_message({msg("m1", "user", "x")}, "m1", "Write a query for monthly revenue"));

    // Answers that name no candidate are retried like a server error: two more requests, four in
    // total, and then no agent.
    server.push(answer("I cannot decide."));
    server.push(answer("neither"));
    EXPECT_FALSE(classify("Something"));
    EXPECT_EQ(server.request_count(), 4u);
}
