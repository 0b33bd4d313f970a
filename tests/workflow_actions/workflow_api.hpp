#pragma once
// The workflow endpoints over a real socket: the application's whole router
// on 127.0.0.1 over a real application state in a temporary data
// directory, with a running workflow engine (optionally serving plugin node
// kinds) and an event loop for the engine and the state.

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "api/routes.hpp"
#include "api/state.hpp"
#include "api/test_http_client.hpp"
#include "api/test_server.hpp"
#include "app/app_state.hpp"
#include "companies/company_store.hpp"
#include "core/json/json.hpp"
#include "events/bus.hpp"
#include "models/workflow.hpp"
#include "plugins/manager.hpp"
#include "stores/workspace_store.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_env.hpp"
#include "workflow_engine/engine.hpp"

namespace pelunox::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A workflow that starts on demand and ends after one parallel node, or
// after a node of `kind` when one is given.
inline models::Workflow on_demand_workflow(const std::string& id, const std::string& kind = "route.parallel")
{
    models::Workflow wf;
    wf.id = id;
    wf.name = "Workflow " + id;
    models::Node start;
    start.id = "s";
    start.kind = "start.on_demand";
    start.routes = {"done"};
    models::Node step;
    step.id = "a";
    step.kind = kind;
    step.routes = {"done"};
    wf.nodes = {start, step};
    wf.edges = {models::Edge{"s", "a", "done"}};
    return wf;
}

struct WorkflowApi {
    TempDataDir dir;
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    std::vector<std::thread> threads;
    std::shared_ptr<app::AppState> app;
    std::unique_ptr<api::ApiState> state;
    std::shared_ptr<plugins::PluginManager> plugins;
    std::shared_ptr<workflow_engine::WorkflowEngine> engine;
    std::unique_ptr<TestServer> server;

    // `open_plugins` prepares plugins in the data directory and opens their
    // manager, before the application state reads the directory.
    explicit WorkflowApi(
        const std::function<std::shared_ptr<plugins::PluginManager>(const std::filesystem::path&)>& open_plugins =
            nullptr)
    {
        if (open_plugins)
            plugins = open_plugins(dir.path);
        app = ::pelunox::test::plugged_app(dir.path);
        app->plugins->set(plugins);
        state = std::make_unique<api::ApiState>(api::ApiState::create(app, io.get_executor()));
        engine = workflow_engine::WorkflowEngine::create(app, io.get_executor(), nullptr, plugins);
        workflow_engine::started_engine(app->registered)->set(engine);
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([this] { io.run(); });
        auto r = api::router(*state);
        if (!r)
            throw std::runtime_error(r.error().to_string());
        server = std::make_unique<TestServer>(std::move(*r));
    }
    // The engine's loop stops first: a run that outlived its client may
    // still be handing its answer to the server's loop. The event streams
    // end while the server's loop runs, so that no stream's reader is left
    // waiting on a loop that is gone when the bus goes.
    ~WorkflowApi()
    {
        work.reset();
        io.stop();
        for (auto& t : threads)
            t.join();
        events::end_streams(app->events);
        server.reset();
        if (plugins)
            plugins->shutdown_all();
    }

    unsigned short port() const { return server->port; }

    // A body is sent as application/json.
    HttpResult call(const std::string& method, const std::string& target, const std::string& body = {},
                    Headers headers = {})
    {
        if (!body.empty())
            headers.emplace_back("Content-Type", "application/json");
        return http_call(port(), method, target, headers, body);
    }
    Json json(const std::string& method, const std::string& target, const std::string& body = {},
              Headers headers = {})
    {
        auto r = call(method, target, body, std::move(headers));
        auto v = parse_json(r.body);
        return v ? *v : Json();
    }

    // A workspace of the company (created when it is not "default").
    std::string workspace(const std::string& name, const std::string& company_id = "default")
    {
        auto folder = dir.path / "spaces" / name;
        std::filesystem::create_directories(folder);
        auto made = app->workspaces().lock()->create_workspace_for(name, folder.string(), company_id);
        if (!made)
            throw std::runtime_error(made.error().to_string());
        return made->id;
    }
    std::string company(const std::string& name)
    {
        auto made = app->companies().lock()->create(name);
        if (!made)
            throw std::runtime_error(made.error().to_string());
        return made->id;
    }

    // Saves the draft and publishes it; the version.
    std::string publish(const std::string& wid, const models::Workflow& wf)
    {
        if (!engine->store().save_draft(wid, wf))
            throw std::runtime_error("draft not saved");
        auto version = engine->publish(wid, wf);
        if (!version)
            throw std::runtime_error(version.error().to_string());
        return *version;
    }
};

}  // namespace pelunox::test
