/*
 * Writes plugin folders to disk and runs a manager over a temporary data directory, so tests can
 * load real files. A TestPlugin becomes a manifest, a tools.json and optional service files;
 * PluginHome then opens a manager that reads them. Opening again first shuts the previous manager
 * down.
 */
#include "plugin_fixture.hpp"

#include "support/processes.hpp"

#include <fmt/format.h>

namespace pelunox::plugins::test {

fs::path fixture_file(const std::string& name) { return fs::path(PLUGINS_FIXTURES) / name; }

std::string manifest_text(const TestPlugin& plugin)
{
    Json m = Json::object();
    m["name"] = plugin.name;
    m["version"] = plugin.version;
    Json px = Json::object();
    px["runtime"] = Json{{"type", plugin.runtime}, {"entry", plugin.entry}};
    if (!plugin.alias.empty())
        px["api_alias"] = plugin.alias;
    m["pelunox"] = px;
    return to_pretty_json(m);
}

void write_plugin(const fs::path& dir, const TestPlugin& plugin)
{
    write_text(dir / ".claude-plugin" / "plugin.json", manifest_text(plugin));
    write_text(dir / "tools.json", plugin.tools);
    // `copy_file` creates no folders, so the writes above have to come first.
    if (plugin.runtime == "node" && !plugin.entry.empty())
        fs::copy_file(fixture_file("service.js"), dir / plugin.entry, fs::copy_options::overwrite_existing);
    if (plugin.runtime == "python")
        fs::copy_file(fixture_file("service.py"), dir / plugin.entry, fs::copy_options::overwrite_existing);
    if (!plugin.mode.empty())
        write_text(dir / "mode", plugin.mode);
    if (!plugin.setup.empty())
        write_text(dir / "setup.sh", plugin.setup);
}

PluginHome::PluginHome() { fs::create_directories(plugins()); }

PluginHome::~PluginHome()
{
    // `dir_` is declared after `manager` and so is destroyed before it; the shutdown has to happen
    // here, while the data directory still exists.
    if (manager)
        manager->shutdown_all();
    manager.reset();
}

void PluginHome::close()
{
    if (manager)
        manager->shutdown_all();
    manager.reset();
}

std::shared_ptr<PluginManager> PluginHome::open(std::shared_ptr<platform::ChildTrees> trees)
{
    close();
    manager = PluginManager::create(data(), std::move(trees));
    return manager;
}

int processes_in_group(pid_t pgid)
{
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = pelunox::test::read_proc_file(e.path() / "stat");
        // The command name in parentheses may itself hold spaces or ")", as in "12 (a) b) S 1 12",
        // so the fields are counted from the last one.
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        // After ")": state, ppid, pgrp.
        char state = 0;
        long ppid = 0, pgrp = 0;
        // Zombies have ended and merely wait to be reaped, so they do not count.
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 && pgrp == pgid &&
            state != 'Z')
            ++n;
    }
    return n;
}

}  // namespace pelunox::plugins::test
