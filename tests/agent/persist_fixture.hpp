#pragma once
// A session in a real session store with one user message and the empty
// assistant message a turn fills, an AgentRun over it with the store-backed
// persistence, and the session's events as they were sent.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "agent/persist/persist_turn.hpp"
#include "agent/run.hpp"
#include "app/app_state.hpp"
#include "events/bus.hpp"
#include "services/turn_services.hpp"
#include "stores/session_store.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::agent::testing {

namespace asio = boost::asio;

// Runs the coroutine on an event loop of its own until it returns; work it
// abandoned (a model call raced against a cancel) is dropped with the loop.
template <typename T>
T await(asio::awaitable<T> work)
{
    asio::io_context io;
    std::promise<T> done;
    auto f = done.get_future();
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(io, std::move(work), [&](std::exception_ptr e) {
            e ? done.set_exception(e) : done.set_value();
            io.stop();
        });
    } else {
        asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T value) {
            e ? done.set_exception(e) : done.set_value(std::move(value));
            io.stop();
        });
    }
    io.run();
    return f.get();
}

struct PersistFixture {
    explicit PersistFixture(TurnPersistenceOptions options = {})
    {
        state = ::pelunox::test::plugged_app(dir.path() / "data");
        auto store = state->sessions().lock();
        sid = store->create_session("Test", "", "")->id;
        user_id = store->add_message(sid, "user", "Fix the bug.", {})->id;
        mid = store->add_message(sid, "assistant", "", {})->id;
        events = events::subscribe(state->events, sid);
        persistence = make_turn_persistence(services::make_turn_services(state), options);
    }

    AgentRunContext context()
    {
        AgentRunContext c;
        c.services = services::make_turn_services(state);
        c.session_id = sid;
        c.message_id = mid;
        c.agent_name = "build";
        c.config.model = "gpt-4o";
        c.config.endpoint =
            llm::resolve_endpoint(llm::LlmConfig{.provider = "openai", .model = "gpt-4o", .api_key = "sk-test"});
        c.config.provider_id = "prov-1";
        c.persistence = persistence;
        return c;
    }

    std::unique_ptr<AgentRun> run(MemorySteps steps = {})
    {
        return std::make_unique<AgentRun>(context(), std::move(steps));
    }

    models::Message message() const { return *state->sessions().lock()->get_message(sid, mid); }
    models::Session session() const { return *state->sessions().lock()->get_session(sid); }

    // The events sent to the session since the last call.
    std::vector<events::Event> take_events()
    {
        std::vector<events::Event> out;
        while (auto e = events.try_next())
            out.push_back(*e);
        return out;
    }

    // Events of one type among `list`.
    static std::vector<Json> of_type(const std::vector<events::Event>& list, const std::string& type)
    {
        std::vector<Json> out;
        for (const auto& e : list)
            if (e.type == type)
                out.push_back(e.data);
        return out;
    }

    // A second store reading the same folder from disk.
    std::unique_ptr<stores::SessionStore> reloaded() const
    {
        return std::make_unique<stores::SessionStore>(state->sessions().lock()->dir());
    }

    pelunox::test::TempDir dir;
    std::shared_ptr<app::AppState> state;
    std::shared_ptr<TurnPersistence> persistence;
    std::string sid;
    std::string user_id;
    std::string mid;
    events::Receiver events;
};

}  // namespace pelunox::agent::testing
