// Skills inside turns: a chat turn against the scripted provider sees the
// installed skills in its system prompt and loads one with the skill tool,
// and a code action calls `skill` with every argument shape.

#include <gtest/gtest.h>

#include <mutex>

#include "agent/code/code_callback.hpp"
#include "app/app_state.hpp"
#include "services/turn_services.hpp"
#include "support/native_turn.hpp"
#include "support/openai_payloads.hpp"
#include "support/plugged_app.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::skills {
namespace {

using executor::Value;
using pelunox::test::Received;
using pelunox::test::Reply;
using pelunox::test::ScriptedServer;
using pelunox::test::TempDir;
using pelunox::test::tool_call_payload;
using pelunox::test::write_text;

// The model: step one calls skill(load), step two answers with what the
// tool gave it.
struct SkillModel {
    SkillModel()
    {
        server.on_request([this](const Received& r) { return answer(r); });
    }
    Reply answer(const Received& r)
    {
        if (r.body.find("You are watching an AI agent helping a user") != std::string::npos ||
            r.body.find("You are a task controller keeping an AI agent on track") != std::string::npos)
            return Reply::openai_sse({pelunox::test::content_payload("CONTINUE")});
        Json body = Json::parse(r.body);
        std::lock_guard lock(mu);
        steps.push_back(body);
        if (steps.size() == 1)
            return Reply::openai_sse({tool_call_payload(
                0, "skill", Json{{"operation", " Load "}, {"name", "csv-report"}, {"args", "sales.csv"}}.dump())});
        std::string result;
        for (const auto& m : body.at("messages"))
            if (m.value("role", "") == "tool")
                result = m.at("content").get<std::string>();
        return Reply::openai_sse(
            {tool_call_payload(0, "final_answer", Json{{"answer", "Loaded: " + result}}.dump())});
    }
    ScriptedServer server;
    std::mutex mu;
    std::vector<Json> steps;
};

struct SkillTurn {
    SkillTurn()
    {
        write_text(dir.path() / "data/config/ai/skills/csv-report/SKILL.md",
                   "---\nname: csv-report\ndescription: Summarise a CSV file\n---\nSummarise $ARGUMENTS by month.");
        state = ::pelunox::test::plugged_app(dir.path() / "data");
        std::filesystem::create_directories(dir.path() / "work");
    }

    agent::RunResult run(SkillModel& model)
    {
        return pelunox::test::run_native_turn(state, dir.path() / "work", model.server.url("/v1"), "Summarise sales.csv");
    }

    TempDir dir;
    std::shared_ptr<app::AppState> state;
};

TEST(SkillTurn, ModelLoadsAnInstalledSkill)
{
    SkillTurn t;
    SkillModel model;
    auto r = t.run(model);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "Loaded: Summarise sales.csv by month.");
    ASSERT_GE(model.steps.size(), 1u);
    std::string system = model.steps[0]["messages"][0]["content"];
    EXPECT_NE(system.find("- csv-report [discovered]"), std::string::npos);
}

struct CodeSkill : ::testing::Test {
    CodeSkill()
    {
        write_text(dir.path() / "data/config/ai/skills/notes/SKILL.md", "---\nname: notes\n---\nTake notes: $ARGUMENTS");
        state = ::pelunox::test::plugged_app(dir.path() / "data");
        ctx.services = services::make_turn_services(state);
        ctx.session_id = "s1";
        ctx.message_id = "m1";
        ctx.agent_name = "build";
        ctx.runtime = loop.executor();
    }
    std::string call(std::vector<Value> args, executor::KeywordArgs kwargs = {})
    {
        auto r = agent::code_tool_call(ctx, "skill", std::move(args), std::move(kwargs));
        return r ? (r->is_str() ? r->str_value() : "<not a str>") : "failed: " + r.error().message();
    }

    TempDir dir;
    LoopThread loop;
    std::shared_ptr<app::AppState> state;
    agent::CodeToolContext ctx;
};

TEST_F(CodeSkill, ArgumentShapes)
{
    const std::string requires_op =
        "failed: skill requires 'operation' \u2014 one of load,call,embed,output,status,publish";
    Value dict = Value::dict({{Value::str("operation"), Value::str("load")}, {Value::str("name"), Value::str("notes")}});
    struct Case {
        std::vector<Value> args;
        executor::KeywordArgs kwargs;
        std::string answer;
    };
    const Case cases[] = {
        // Keywords only, the operation among them.
        {{}, {{"operation", Value::str("load")}, {"name", Value::str("notes")}, {"args", Value::str("a")}},
         "Take notes: a"},
        // A positional operation beside keywords: only the keywords go on.
        {{Value::str(" LOAD ")}, {{"name", Value::str("notes")}}, "Take notes:"},
        // Positionals only: "arg1", "arg2", ... ("name" is then missing).
        {{Value::str("status")}, {}, "Skills (1):\n  notes \u2014 [discovered] Custom skill"},
        {{Value::str("call"), Value::str("search"), dict}, {}, "Skill '' not found."},
        {{}, {}, requires_op},
        {{}, {{"operation", Value::str("install")}}, requires_op},
        // One dict alone carries no operation word.
        {{dict}, {}, requires_op},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(c.args, c.kwargs), c.answer);
}

}  // namespace
}  // namespace pelunox::skills
