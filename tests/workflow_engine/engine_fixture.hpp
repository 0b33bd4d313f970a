#pragma once
// What the workflow engine tests share: an engine over a real application
// state in a temporary data directory with a hand-moved clock, a small
// graph builder, and running a coroutine to its end on the engine's loop.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "app/app_state.hpp"
#include "core/json/json.hpp"
#include "models/workflow.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_env.hpp"
#include "workflow_engine/engine.hpp"

namespace pelunox::workflow_engine::test {

namespace fs = std::filesystem;

// 2026-03-02T10:00:00Z, a Monday.
inline std::chrono::system_clock::time_point test_epoch() { return std::chrono::system_clock::time_point(std::chrono::seconds(1772445600)); }

class GraphBuilder {
public:
    explicit GraphBuilder(std::string id) { wf_.id = std::move(id); }
    GraphBuilder& node(std::string id, std::string kind, Json extra = Json())
    {
        models::Node n;
        n.id = std::move(id);
        n.kind = std::move(kind);
        n.routes = {"done"};
        n.extra = std::move(extra);
        wf_.nodes.push_back(std::move(n));
        return *this;
    }
    GraphBuilder& edge(std::string from, std::string to, std::string route = "done")
    {
        wf_.edges.push_back(models::Edge{std::move(from), std::move(to), std::move(route)});
        return *this;
    }
    GraphBuilder& max_steps(std::uint64_t n)
    {
        wf_.budget.max_steps = n;
        return *this;
    }
    GraphBuilder& deliver_to(std::vector<std::string> targets)
    {
        wf_.meta.deliver_to = std::move(targets);
        return *this;
    }
    models::Workflow& wf() { return wf_; }
    operator models::Workflow() const { return wf_; }

private:
    models::Workflow wf_;
};

struct EngineHarness {
    // `app` shares a data directory made by someone else (the API fixture).
    explicit EngineHarness(std::shared_ptr<app::AppState> shared = nullptr,
                           std::shared_ptr<plugins::PluginManager> plugins = nullptr)
    {
        if (!shared) {
            own_dir.emplace();
            shared = ::pelunox::test::plugged_app(own_dir->path);
        }
        app = std::move(shared);
        clock = std::make_shared<SteppedClock>(test_epoch());
        engine = WorkflowEngine::create(app, io.get_executor(), clock, std::move(plugins));
    }

    const EngineServices& services() const { return engine->services(); }
    const fs::path& root() const { return app->data_dir; }

    // Runs the coroutine (and whatever it starts) until the loop is idle.
    template <typename T>
    T run(boost::asio::awaitable<T> work)
    {
        std::optional<T> out;
        boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T value) {
            if (e)
                std::rethrow_exception(e);
            out = std::move(value);
        });
        io.restart();
        io.run();
        return std::move(*out);
    }
    void run(boost::asio::awaitable<void> work)
    {
        run([](boost::asio::awaitable<void> w) -> boost::asio::awaitable<int> {
            co_await std::move(w);
            co_return 0;
        }(std::move(work)));
    }

    std::optional<pelunox::test::TempDataDir> own_dir;
    std::shared_ptr<app::AppState> app;
    boost::asio::io_context io;
    std::shared_ptr<SteppedClock> clock;
    std::shared_ptr<WorkflowEngine> engine;
};

}  // namespace pelunox::workflow_engine::test
