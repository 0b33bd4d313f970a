#include "cli/cmd/flow.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "agents/catalogue.hpp"
#include "cli/ask.hpp"
#include "cli/live/writer.hpp"
#include "cli/model_config.hpp"
#include "cli/runtime.hpp"
#include "cli/style/style.hpp"
#include "cli/subcommands.hpp"
#include "core/text/utf8.hpp"
#include "models/data_dir.hpp"
#include "models/workflow.hpp"
#include "services/turn_services.hpp"
#include "workflows/workflow_store.hpp"

namespace pelunox::cli::cmd {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFlowUsage =
    "usage: pelunox cli flow <name> \"<input>\"   (or `flow list`, `flow to-workflow <name>`)\n";

std::optional<std::string> read_flow_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (!in.good() && !in.eof())
        return std::nullopt;
    std::string text = ss.str();
    if (!utf8_well_formed(text))
        return std::nullopt;
    return text;
}

// The nodes of the named flow, or the status after the error was reported.
struct LoadedFlow {
    std::vector<FlowNode> nodes;
    int status = 0;
};

LoadedFlow load_flow(const std::string& name)
{
    if (!plain_name(name)) {
        live::to_stderr("pelunox: flow name `" + name + "` must be a plain file name\n");
        return {{}, 2};
    }
    fs::path path = flows_dir() / (name + ".toml");
    std::error_code ec;
    auto text = fs::is_regular_file(path, ec) ? read_flow_file(path) : std::nullopt;
    if (!text) {
        live::to_stderr("pelunox: no flow `" + name + "` at " + path.string() + "\n");
        return {{}, 2};
    }
    auto nodes = parse_flow(*text);
    if (nodes.empty()) {
        live::to_stderr("pelunox: flow `" + name + "` has no [[node]] entries.\n");
        return {{}, 2};
    }
    return {std::move(nodes), 0};
}

int list_flows()
{
    fs::path dir = flows_dir();
    std::vector<std::string> stems;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string stem = it->path().stem().string();
        if (!stem.empty() && utf8_well_formed(stem))
            stems.push_back(stem);
    }
    std::stable_sort(stems.begin(), stems.end());
    if (stems.empty()) {
        live::to_stdout("No flow files in " + dir.string() + ". Add `<name>.toml` with [[node]] entries.\n");
        return 0;
    }
    std::string out = "Flows: ";
    for (size_t i = 0; i < stems.size(); ++i)
        out += (i ? ", " : "") + stems[i];
    live::to_stdout(out + "\n");
    return 0;
}

struct FlowRun {
    std::string name;
    std::string input;
    std::vector<FlowNode> nodes;
    ModelConfig config;
    std::string dir;
};

boost::asio::awaitable<int> run_flow(chat::ChatRuntime state, FlowRun run)
{
    std::map<std::string, std::string> outputs{{"input", run.input}};
    std::string reset = style::reset();
    for (const auto& node : run.nodes) {
        std::string task = flow_task(node.prompt, outputs, run.input);
        std::string persona =
            agents::persona(node.agent, state.services->data_dir, *state.services->standing_orders);
        live::to_stderr("\n" + style::theme_color("PELUNOX_ACCENT_RGB", "\x1b[36m") + "\xE2\x96\xB6 node `" + node.id +
                        "` (agent " + node.agent + ")" + reset + "\n");
        AgentTurn turn{flow_node_message(node, run.name, persona, task), run.config, "build", "confirm", node.agent,
                       run.dir};
        auto done = co_await run_agent_turn(state, turn);
        if (done.status != 0)
            co_return done.status;
        outputs[node.id] = turn_answer(state, done);
    }
    live::to_stderr("\n" + style::theme_color("PELUNOX_SUCCESS_RGB", "\x1b[32m") + "\xE2\x9C\x93 flow `" + run.name +
                    "` complete" + reset + "\n");
    co_return 0;
}

}  // namespace

int cmd_flow(const std::vector<std::string>& words)
{
    if (words.empty() || words[0].empty()) {
        live::to_stderr(kFlowUsage);
        return 2;
    }
    if (words[0] == "to-workflow")
        return cmd_flow_to_workflow({words.begin() + 1, words.end()});
    if (words[0] == "list" || words[0] == "ls")
        return list_flows();
    auto loaded = load_flow(words[0]);
    if (loaded.status != 0)
        return loaded.status;
    CommandRuntime runtime;
    chat::ChatRuntime state = api_state();
    ModelConfig config = ModelConfig::resolve(*state.services);
    if (!config.api_key) {
        live::to_stderr("pelunox: no model/key configured.\n");
        return 2;
    }
    FlowRun run{words[0], words.size() > 1 ? words[1] : "", std::move(loaded.nodes), config,
                working_dir(std::nullopt)};
    return block_on(run_flow(std::move(state), std::move(run)));
}

Json flow_workflow_document(const std::string& name, const std::vector<FlowNode>& nodes)
{
    Json doc = Json::object();
    doc["id"] = name;
    doc["name"] = name;
    doc["active"] = false;
    doc["budget"] = Json{{"max_cost", 0.0}, {"max_steps", 100}};
    Json list = Json::array();
    list.push_back(Json{{"id", "start"}, {"kind", "start.on_demand"}, {"label", "Start"},
                        {"outputs", Json::array({"done"})}, {"extra", Json::object()}});
    Json edges = Json::array();
    for (size_t i = 0; i < nodes.size(); ++i) {
        std::string id = "n" + std::to_string(i);
        list.push_back(Json{{"id", id}, {"kind", "act.agent"}, {"label", nodes[i].id},
                            {"outputs", Json::array({"done"})},
                            {"extra", Json{{"staff", nodes[i].agent}, {"task", nodes[i].prompt}}}});
        edges.push_back(Json{{"from", i == 0 ? std::string("start") : "n" + std::to_string(i - 1)}, {"to", id},
                             {"route", "done"}});
    }
    doc["nodes"] = std::move(list);
    doc["edges"] = std::move(edges);
    return doc;
}

int cmd_flow_to_workflow(const std::vector<std::string>& words)
{
    if (words.empty()) {
        live::to_stderr("usage: pelunox cli flow to-workflow <name> [workspace]\n");
        return 2;
    }
    const std::string& name = words[0];
    std::string workspace = words.size() > 1 ? words[1] : "default";
    if (!plain_name(workspace)) {
        live::to_stderr("pelunox: workspace `" + workspace + "` must be a plain folder name\n");
        return 2;
    }
    auto loaded = load_flow(name);
    if (loaded.status != 0)
        return loaded.status;
    auto workflow = models::Workflow::from_json(flow_workflow_document(name, loaded.nodes));
    if (!workflow) {
        live::to_stderr("pelunox: conversion failed: " + workflow.error().to_string() + "\n");
        return 2;
    }
    fs::path data_dir = models::resolve_data_dir();
    workflows::WorkflowStore store(data_dir);
    if (auto saved = store.save_draft(workspace, *workflow); !saved) {
        live::to_stderr("pelunox: " + saved.error().to_string() + "\n");
        return 2;
    }
    fs::path path = store.drafts_dir(workspace) / (name + ".json");
    live::to_stdout("Converted `" + name + "` \xE2\x86\x92 `" + path.string() +
                    "` workflow draft. Edit/publish it in the Workflows view.\n");
    return 0;
}

}  // namespace pelunox::cli::cmd
