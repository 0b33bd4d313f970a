/*
 * Lays out a plugin on disk (manifest, node kinds, tools, setup script and Python service) and
 * only then creates a plugin manager on the same data directory, so the files are in place when it
 * opens.
 */
#include "workflow_engine/node_plugin.hpp"

#include <fstream>

#include "core/json/json.hpp"

namespace pelunox::workflow_engine::test {

namespace fs = std::filesystem;

namespace {

void np_write(const fs::path& path, const std::string& text)
{
    // The manifest is written first, one level below the plugin directory, so this call also
    // creates the directory that copy_file later needs.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

std::shared_ptr<plugins::PluginManager> open_node_plugin(const fs::path& data_dir)
{
    fs::path dir = data_dir / "config" / "plugins" / "nodes";
    Json manifest = {{"name", "nodes"},
                     {"version", "1.0.0"},
                     {"pelunox", {{"runtime", {{"type", "python"}, {"entry", "service.py"}}}}}};
    np_write(dir / ".claude-plugin" / "plugin.json", to_pretty_json(manifest));
    Json nodes = Json::array();
    for (const char* kind : kNodeKinds)
        nodes.push_back({{"kind", kind}, {"routes", {"done"}}});
    np_write(dir / "nodes.json", to_pretty_json(nodes));
    np_write(dir / "tools.json", "[]");
    np_write(dir / "setup.sh", "echo set up\n");
    // Without overwrite_existing, a second call on the same data directory would throw, as
    // service.py is already there.
    fs::copy_file(fs::path(WORKFLOW_ENGINE_FIXTURES) / "node_service.py", dir / "service.py",
                  fs::copy_options::overwrite_existing);
    return plugins::PluginManager::create(data_dir);
}

}  // namespace pelunox::workflow_engine::test
