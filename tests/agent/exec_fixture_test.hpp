#pragma once
// Native tool calls against a real tool object: an application state over a
// temporary data folder, a workspace folder, the turn's tools built by
// make_turn_tools, and a call runner with its own event loop. Every event
// the state emits is recorded.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "agent/exec/exec_turn_tools.hpp"
#include "app/app_state.hpp"
#include "questions/question_service.hpp"
#include "services/turn_services.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::agent::testing {

struct RecordedEvent {
    std::string target;
    std::string type;
    Json data;
};

struct ExecFixture {
    // The calls' context lives as long as the fixture: a thread that
    // answers a call's question may still hold what the call waited on when
    // the call returns, and lets it go on this context's services.
    boost::asio::io_context io;

    ExecFixture()
    {
        state = ::pelunox::test::plugged_app(dir.path() / "data");
        work = dir.path() / "work";
        std::filesystem::create_directories(work);
        state->events.set_recorder([this](std::string_view target, std::string_view type, const Json& data) {
            std::lock_guard lock(events_mu);
            events.push_back({std::string(target), std::string(type), data});
        });
        questions = std::make_shared<questions::QuestionService>();
        env.services = services::make_turn_services(state);
        env.session_id = "s1";
        env.message_id = "m1";
        env.agent_name = "build";
        env.diffs = std::make_shared<DiffBox>();
        rebuild();
    }

    // A fresh tool object over `base` (default: the workspace, no guard).
    void rebuild(std::optional<tools::Tools> base = std::nullopt)
    {
        if (!base)
            base = tools::Tools::make(tools::ToolContext{work, std::nullopt}, services::make_turn_services(state), "s1",
                                      "m1");
        tools = make_turn_tools(std::move(*base), {questions, slot});
    }

    ToolOutcome call(const std::string& name, const std::string& arguments)
    {
        io.restart();
        auto f = boost::asio::co_spawn(io, tools->exec_native_tool(env, llm::ToolCallRef::make("c1", name, arguments)),
                                       boost::asio::use_future);
        io.run();
        return f.get();
    }
    ToolOutcome call(const std::string& name, const char* arguments) { return call(name, std::string(arguments)); }
    ToolOutcome call(const std::string& name, const Json& arguments) { return call(name, arguments.dump()); }

    // The events of a type, of one target when one is named.
    std::vector<RecordedEvent> events_of(const std::string& type, const std::string& target = "")
    {
        std::lock_guard lock(events_mu);
        std::vector<RecordedEvent> out;
        for (const auto& e : events)
            if (e.type == type && (target.empty() || e.target == target))
                out.push_back(e);
        return out;
    }

    test::TempDir dir;
    std::shared_ptr<app::AppState> state;
    std::filesystem::path work;
    std::shared_ptr<questions::QuestionService> questions;
    std::shared_ptr<Locked<std::optional<AutoPersona>>> slot = std::make_shared<Locked<std::optional<AutoPersona>>>();
    ToolCallEnv env;
    std::shared_ptr<TurnTools> tools;
    std::mutex events_mu;
    std::vector<RecordedEvent> events;
};

}  // namespace pelunox::agent::testing
