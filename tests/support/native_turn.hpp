#pragma once
// One native agent turn of the "build" agent in session "s1" against a
// scripted OpenAI-compatible provider: the turn's tools run for real in
// `work` with the application state's services. Header only: a test that
// includes it links the agent and app modules.

#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "agent/exec/exec_turn_tools.hpp"
#include "agent/run.hpp"
#include "app/app_state.hpp"
#include "services/turn_services.hpp"

namespace pelunox::test {

inline agent::RunResult run_native_turn(const std::shared_ptr<app::AppState>& state, const std::filesystem::path& work,
                                        const std::string& base_url, const std::string& prompt)
{
    agent::AgentRunContext ctx;
    ctx.services = services::make_turn_services(state);
    ctx.session_id = "s1";
    ctx.message_id = "m1";
    ctx.agent_name = "build";
    ctx.config.model = "test-model";
    ctx.config.endpoint = llm::resolve_endpoint(
        llm::LlmConfig{.provider = "openai", .model = "test-model", .api_key = "sk-test", .base_url = base_url});
    ctx.config.working_dir = work.string();
    ctx.config.max_steps = 4;
    ctx.tools = agent::make_turn_tools(tools::Tools::make(tools::ToolContext{work, std::nullopt},
                                                          services::make_turn_services(state), "s1", "m1"),
                                       {nullptr, ctx.auto_persona});
    agent::AgentRun turn(std::move(ctx), {});
    boost::asio::io_context io;
    auto f = boost::asio::co_spawn(io, turn.run(prompt, {}), boost::asio::use_future);
    io.run();
    return f.get();
}

}  // namespace pelunox::test
