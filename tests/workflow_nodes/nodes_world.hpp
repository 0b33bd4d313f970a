#pragma once
// Workflow nodes on real components: the team-room world (application state
// in a temporary data directory, the scripted provider on 127.0.0.1, staff
// members, rooms) with a workflow engine whose staff and room nodes are
// bound as the manager binds them, and a plugin channel peer: a python3
// service run by the real plugin manager that serves "/connector/send" and
// "download_attachments" for the connector channels of the tests.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connectors/manager.hpp"
#include "groups/rooms_world.hpp"
#include "models/workflow_run.hpp"
#include "plugins/manager.hpp"
#include "workflow_engine/bind/node_delegates.hpp"
#include "workflow_engine/engine.hpp"
#include "workflow_engine/ops.hpp"
#include "workflow_engine/run_loop.hpp"

namespace pelunox::workflow_engine::test {

namespace fs = std::filesystem;

inline models::Node make_node(std::string id, std::string kind, Json extra = Json::object())
{
    models::Node n;
    n.id = std::move(id);
    n.kind = std::move(kind);
    n.routes = {"done"};
    n.extra = std::move(extra);
    return n;
}

// A graph of the nodes in a row, joined by "done".
inline models::Workflow chain(std::string id, std::vector<models::Node> nodes)
{
    models::Workflow wf;
    wf.id = std::move(id);
    for (std::size_t i = 0; i + 1 < nodes.size(); ++i)
        wf.edges.push_back(models::Edge{nodes[i].id, nodes[i + 1].id, "done"});
    wf.nodes = std::move(nodes);
    return wf;
}

inline std::vector<Json> read_jsonl(const fs::path& file)
{
    std::vector<Json> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(Json::parse(line));
    return out;
}

struct NodesWorld : groups::testing::RoomsWorld {
    NodesWorld()
    {
        engine = WorkflowEngine::create(app, io.get_executor());
        bind::install_node_delegates(*engine->services().delegates, state);
        ws = workspace("ws");
        ws_dir = dir.path / "ws";
    }

    const EngineServices& services() const { return engine->services(); }

    // One node on its own, as the run loop hands it over (in the run's
    // workspace unless another is named).
    Result<std::string> exec(const models::Node& node, ContextBag& bag, std::string workspace = "")
    {
        models::Workflow wf;
        wf.id = "wf";
        Json transcripts = Json::object();
        return sync(ops_execute(services(), workspace.empty() ? ws : workspace, 0, wf, node, bag, transcripts));
    }
    // The node's result after running it on a bag of these variables.
    Json result_of(const models::Node& node, Json vars = Json::object())
    {
        ContextBag bag = ContextBag::seed(std::move(vars));
        auto route = exec(node, bag);
        EXPECT_TRUE(route) << route.error().message();
        return bag.get(node.id + ".result").value_or(Json());
    }

    // A whole run to its end; its record.
    models::WorkflowRun run(const models::Workflow& wf, Json vars = Json::object(), std::string trigger = "on_demand")
    {
        auto id = sync(run_workflow(services(), ws, wf, std::move(trigger), std::move(vars), 0));
        EXPECT_TRUE(id) << id.error().message();
        auto record = engine->store().get_run(wf.id, id ? *id : "");
        EXPECT_TRUE(record);
        return record ? *record : models::WorkflowRun{};
    }

    std::shared_ptr<WorkflowEngine> engine;
    std::string ws;
    fs::path ws_dir;
};

// The python3 channel peer as the plugin "channel-peer", with the connector
// kinds "pelunox-email" and "peer-chat" served by it.
struct ChannelPeer {
    explicit ChannelPeer(app::AppState& app) : connectors(*app.connectors)
    {
        folder = app.data_dir / "config" / "plugins" / "channel-peer";
        write(folder / ".claude-plugin" / "plugin.json",
              R"({"name": "channel-peer", "version": "1.0.0",)"
              R"( "pelunox": {"runtime": {"type": "python", "entry": "service.py"}}})");
        write(folder / "tools.json", "[]");
        write(folder / "setup.sh", "true\n");
        std::ifstream script(fs::path(WORKFLOW_NODES_FIXTURES) / "channel_peer.py");
        write(folder / "service.py", std::string(std::istreambuf_iterator<char>(script), {}));
        answer("{}");
        for (const char* kind : {"pelunox-email", "peer-chat"})
            write(app.data_dir / "config" / "ai" / "connectors" / kind / "connector.toml",
                  fmt::format("name = \"{}\"\nruntime = \"plugin:channel-peer\"\n", kind));
        plugins = plugins::PluginManager::create(app.data_dir);
        app.plugins->set(plugins);
        connectors.reload_connectors();
    }
    ~ChannelPeer() { plugins->shutdown_all(); }

    // A channel of the kind offering these interfaces.
    void channel(const std::string& id, const std::string& kind, Json config = Json::object(),
                 std::vector<std::string> interfaces = {"download_attachments"})
    {
        connectors::Channel c;
        c.id = id;
        c.connector = kind;
        c.config = std::move(config);
        for (auto& name : interfaces) {
            connectors::InterfaceDef def;
            def.name = std::move(name);
            c.capabilities.interfaces.push_back(std::move(def));
        }
        auto stored = connectors.channels().lock()->put(c);
        ASSERT_TRUE(stored) << stored.error().message();
    }
    void answer(const std::string& text) { write(folder / "answer.txt", text); }
    std::vector<Json> sent() const { return read_jsonl(folder / "sent.jsonl"); }
    std::vector<Json> calls() const { return read_jsonl(folder / "calls.jsonl"); }
    void forget()
    {
        fs::remove(folder / "sent.jsonl");
        fs::remove(folder / "calls.jsonl");
    }

    static void write(const fs::path& file, const std::string& text)
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }

    connectors::ConnectorManager& connectors;
    fs::path folder;
    std::shared_ptr<plugins::PluginManager> plugins;
};

}  // namespace pelunox::workflow_engine::test
