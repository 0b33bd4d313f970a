#pragma once
// Whole turns through run_agent_task against the scripted provider: a model
// script that tells the requests of a turn apart (goal inference, task
// controller, the classifier, compaction, steps), a real application state
// in a temporary data directory with its event bus, and an event loop run
// by two threads.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "app/app_state.hpp"
#include "chat/runtime.hpp"
#include "chat/turn_runner.hpp"
#include "events/bus.hpp"
#include "guard/guard.hpp"
#include "stores/session_store.hpp"
#include "support/openai_payloads.hpp"
#include "support/plugged_app.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_env.hpp"

namespace pelunox::chat::testing {

namespace asio = boost::asio;
using pelunox::test::Received;
using pelunox::test::Reply;
using namespace std::chrono_literals;
using pelunox::test::content_payload;
using pelunox::test::plain_answer;
using pelunox::test::tool_call_payload;
using pelunox::test::usage_payload;

// A streamed step: text, then native calls (name, arguments), then usage.
inline Reply step_reply(const std::string& text, const std::vector<std::pair<std::string, Json>>& calls = {},
                        uint64_t input = 100, uint64_t output = 10)
{
    std::vector<std::string> payloads;
    if (!text.empty())
        payloads.push_back(content_payload(text));
    for (size_t i = 0; i < calls.size(); ++i)
        payloads.push_back(tool_call_payload(i, calls[i].first, calls[i].second.dump()));
    payloads.push_back(usage_payload(input, output));
    return Reply::openai_sse(payloads);
}

inline Reply final_answer(const std::string& answer, uint64_t input = 100, uint64_t output = 10)
{
    return step_reply("", {{"final_answer", Json{{"answer", answer}}}}, input, output);
}

class ModelScript {
    // Declared before the server: the server's thread answers through
    // answer() until the server is destroyed, so what it reads must outlast
    // the server.
    mutable std::mutex mu_;
    std::deque<Reply> queues_[5];
    std::function<void()> on_step_;

public:
    enum class Kind { Goal, Controller, Router, Compaction, Step };

    ModelScript()
    {
        server.on_request([this](const Received& r) { return answer(r); });
    }

    void step(Reply r) { push(Kind::Step, std::move(r)); }
    void router(Reply r) { push(Kind::Router, std::move(r)); }
    void compaction(Reply r) { push(Kind::Compaction, std::move(r)); }
    // Runs on the server's thread when a step request arrives (before its
    // reply is chosen).
    void on_step(std::function<void()> f)
    {
        std::lock_guard lock(mu_);
        on_step_ = std::move(f);
    }

    static Kind kind_of(const std::string& body)
    {
        if (body.find("You are watching an AI agent helping a user") != std::string::npos)
            return Kind::Goal;
        if (body.find("You are a task controller keeping an AI agent on track") != std::string::npos)
            return Kind::Controller;
        if (body.find("You are a fast router.") != std::string::npos)
            return Kind::Router;
        if (body.find("You are an anchored context summarization assistant") != std::string::npos)
            return Kind::Compaction;
        return Kind::Step;
    }

    std::vector<Json> requests(Kind k) const
    {
        std::vector<Json> out;
        for (const auto& r : server.requests())
            if (kind_of(r.body) == k)
                out.push_back(Json::parse(r.body));
        return out;
    }

    pelunox::test::ScriptedServer server;

private:
    void push(Kind k, Reply r)
    {
        std::lock_guard lock(mu_);
        queues_[static_cast<int>(k)].push_back(std::move(r));
    }

    Reply answer(const Received& r)
    {
        Kind k = kind_of(r.body);
        std::function<void()> hook;
        {
            std::lock_guard lock(mu_);
            if (k == Kind::Step)
                hook = on_step_;
        }
        if (hook)
            hook();
        std::lock_guard lock(mu_);
        auto& q = queues_[static_cast<int>(k)];
        if (!q.empty()) {
            Reply next = std::move(q.front());
            q.pop_front();
            return next;
        }
        switch (k) {
        case Kind::Goal:
            return plain_answer("Finish the user's task.");
        case Kind::Controller:
            return Reply::openai_sse({content_payload("CONTINUE")});
        default:
            return Reply::json(500, R"({"error":{"message":"no scripted reply"}})");
        }
    }
};

struct Event {
    std::string type;
    Json data;
};

struct TurnWorld {
    TurnWorld()
    {
        state.guard = std::make_shared<const guard::Guard>();
        std::filesystem::create_directories(work_dir());
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([this] { io.run(); });
    }
    ~TurnWorld()
    {
        work.reset();
        io.stop();
        for (auto& t : threads)
            t.join();
    }

    std::filesystem::path work_dir() const { return dir.path / "work"; }

    template <typename T>
    T sync(asio::awaitable<T> a)
    {
        return asio::co_spawn(io, std::move(a), asio::use_future).get();
    }

    struct Chat {
        std::string sid;
        std::string user_id;
        std::string mid;
    };

    // A session (new unless given) with the user's message and the empty
    // assistant message of a turn; subscribes to the session's events.
    Chat prepare(const std::string& text, std::string sid = "")
    {
        auto store = app->sessions().lock();
        if (sid.empty())
            sid = store->create_session("Test", "", work_dir().string())->id;
        Chat c;
        c.sid = sid;
        c.user_id = store->add_message(sid, "user", text, {})->id;
        c.mid = store->add_message(sid, "assistant", "", {})->id;
        if (!rx.mailbox())
            rx = events::subscribe(app->events, sid);
        return c;
    }

    TurnArgs args_for(const Chat& c, const std::string& text)
    {
        TurnArgs a;
        a.session_id = c.sid;
        a.message_id = c.mid;
        a.goal = text;
        a.model = "test-model";
        a.provider = "openai";
        a.api_key = "sk-test";
        a.api_base = model.server.url("/v1");
        a.workspace_dir = work_dir().string();
        return a;
    }

    uint64_t register_turn(const std::string& sid) { return sync(state.runs->register_turn(sid)); }

    // Registers the turn and runs it to its end.
    RunOutcome run(TurnArgs a)
    {
        a.generation = register_turn(a.session_id);
        return sync(run_agent_task(state, std::move(a)));
    }

    std::vector<Event> events()
    {
        std::vector<Event> out;
        while (auto e = rx.try_next())
            out.push_back({e->type, e->data});
        return out;
    }

    static std::vector<std::string> types(const std::vector<Event>& events)
    {
        std::vector<std::string> out;
        for (const auto& e : events)
            out.push_back(e.type);
        return out;
    }

    models::Message message(const Chat& c) { return *app->sessions().lock()->get_message(c.sid, c.mid); }
    models::Session session(const Chat& c) { return *app->sessions().lock()->get_session(c.sid); }

    test::TempDataDir dir;
    ModelScript model;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::shared_ptr<app::AppState> app = test::plugged_app(dir.path);
    ChatRuntime state = ChatRuntime::create(app, io.get_executor());
    events::Receiver rx;
    std::vector<std::thread> threads;
};

}  // namespace pelunox::chat::testing
