#pragma once
// What the plugin tests share: plugin folders written on the spot, a data
// directory whose manager is torn down at the end, and running a coroutine
// to its end on a fresh event loop.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "core/json/json.hpp"
#include "plugins/manager.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::plugins::test {

namespace fs = std::filesystem;
using pelunox::test::read_text;
using pelunox::test::write_text;

// Runs the coroutine on its own event loop and returns its value.
template <typename T>
T run_co(boost::asio::awaitable<T> work)
{
    boost::asio::io_context io;
    std::optional<T> out;
    boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T value) {
        if (e)
            std::rethrow_exception(e);
        out = std::move(value);
    });
    io.run();
    return std::move(*out);
}

struct TestPlugin {
    std::string name;
    std::string runtime = "node";  // "node", "python", "binary", "none", ...
    std::string entry = "service.js";
    std::string tools = "[]";
    std::string alias;
    std::string version = "1.0.0";
    // The service's "mode" file ("404", "exit", "fork"); none when empty.
    std::string mode;
    // setup.sh's text; none when empty.
    std::string setup = "echo set up\n";
};

// The test service's source (fixtures/service.js or .py).
fs::path fixture_file(const std::string& name);

// Writes the plugin folder: manifest, tools.json, the service, setup.sh.
void write_plugin(const fs::path& dir, const TestPlugin& plugin);

// The manifest text of a test plugin.
std::string manifest_text(const TestPlugin& plugin);

// A data directory with its manager, torn down (every service stopped) at
// the end.
class PluginHome {
public:
    PluginHome();
    ~PluginHome();
    const fs::path& data() const { return dir_.path(); }
    fs::path plugins() const { return data() / "config" / "plugins"; }
    // Writes the plugin into the plugins folder (reload to see it).
    void add(const TestPlugin& plugin) { write_plugin(plugins() / plugin.name, plugin); }
    // (Re)creates the manager over the data directory (its setup scripts
    // held in `trees` when given).
    std::shared_ptr<PluginManager> open(std::shared_ptr<platform::ChildTrees> trees = nullptr);
    // Shuts the manager down (saving its state) and drops it.
    void close();
    std::shared_ptr<PluginManager> manager;

private:
    pelunox::test::TempDir dir_;
};

// Processes whose process group is `pgid` (the service's own group).
int processes_in_group(pid_t pgid);

}  // namespace pelunox::plugins::test
