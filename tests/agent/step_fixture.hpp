#pragma once
// A turn object for step-generation tests: an application state in a
// temporary data directory, a manual clock, the live parts of the session
// and a scripted provider on 127.0.0.1.

#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "agent/run.hpp"
#include "agent/step/step_output.hpp"
#include "app/app_state.hpp"
#include "events/bus.hpp"
#include "services/turn_services.hpp"
#include "support/plugged_app.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::agent::testing {

namespace asio = boost::asio;

template <typename T>
T run_coro(asio::awaitable<T> work)
{
    asio::io_context io;
    auto future = asio::co_spawn(io, std::move(work), asio::use_future);
    io.run();
    return future.get();
}

// Conversation persistence as far as these tests look at it: what was saved.
struct StepRecordingPersistence : TurnPersistence {
    std::vector<std::pair<std::vector<Json>, std::string>> saved;
    int compactions = 0;

    asio::awaitable<void> persist_parts(const AgentRun&, std::vector<Json> parts, std::string content) override
    {
        saved.emplace_back(std::move(parts), std::move(content));
        co_return;
    }
    asio::awaitable<void> persist_message_usage(const AgentRun&, models::LlmUsage) override { co_return; }
    asio::awaitable<void> persist_provider_blocks(const AgentRun&, std::vector<Json>) override { co_return; }
    asio::awaitable<void> summarize_memory(AgentRun&) override
    {
        ++compactions;
        co_return;
    }
};

struct StepFixture {
    test::TempDir dir;
    std::shared_ptr<app::AppState> app = ::pelunox::test::plugged_app(dir.path());
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    events::Receiver parts = events::subscribe(app->events, "s1");
    test::ScriptedServer server;
    std::shared_ptr<StepRecordingPersistence> persistence = std::make_shared<StepRecordingPersistence>();

    // A configuration aimed at the scripted server ("openai", "anthropic" or "ollama").
    AgentConfig config_for(const std::string& kind)
    {
        AgentConfig c;
        c.model = "test-model";
        c.endpoint = llm::resolve_endpoint(llm::LlmConfig{.provider = kind,
                                                         .model = "test-model",
                                                         .api_key = "sk-test",
                                                         .base_url = server.url(kind == "openai" ? "/v1" : "")});
        c.working_dir = std::string("/work/project");
        return c;
    }

    std::unique_ptr<AgentRun> make_run(AgentConfig config, MemorySteps steps = {})
    {
        AgentRunContext ctx;
        ctx.services = services::make_turn_services(app);
        ctx.session_id = "s1";
        ctx.message_id = "m1";
        ctx.config = std::move(config);
        ctx.agent_name = "build";
        ctx.clock = clock;
        ctx.persistence = persistence;
        return std::make_unique<AgentRun>(std::move(ctx), std::move(steps));
    }

    // The parts sent to the session so far ("part" of each "message.part").
    std::vector<Json> take_parts()
    {
        std::vector<Json> out;
        while (auto ev = parts.try_next()) {
            if (ev->type == "message.part") {
                EXPECT_EQ(ev->data.at("message_id"), "m1");
                out.push_back(ev->data.at("part"));
            }
        }
        return out;
    }

    // The parts of one type.
    static std::vector<Json> of_type(const std::vector<Json>& parts, std::string_view type)
    {
        std::vector<Json> out;
        for (const auto& p : parts)
            if (p.value("type", "") == type)
                out.push_back(p);
        return out;
    }

    Json request_body(size_t i) const { return Json::parse(server.requests().at(i).body); }
};

// For steps that read a real peer's stream: every wait of the clock also
// takes 1/100 of its length in real time, so that a slow machine is not taken
// for a silent provider (180 s of silence takes 1.8 s).
struct PeerFixture : StepFixture {
    PeerFixture() { clock->set_real_fraction(0.01); }
};

}  // namespace pelunox::agent::testing
