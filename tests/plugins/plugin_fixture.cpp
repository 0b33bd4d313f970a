#include "plugin_fixture.hpp"

#include <fstream>
#include <iterator>

#include <fmt/format.h>

namespace pelunox::plugins::test {

fs::path fixture_file(const std::string& name) { return fs::path(PLUGINS_FIXTURES) / name; }

std::string manifest_text(const PluginSpec& spec)
{
    Json m = Json::object();
    m["name"] = spec.name;
    m["version"] = spec.version;
    Json px = Json::object();
    px["runtime"] = Json{{"type", spec.runtime}, {"entry", spec.entry}};
    if (!spec.alias.empty())
        px["api_alias"] = spec.alias;
    m["pelunox"] = px;
    return to_pretty_json(m);
}

void write_plugin(const fs::path& dir, const PluginSpec& spec)
{
    write_text(dir / ".claude-plugin" / "plugin.json", manifest_text(spec));
    write_text(dir / "tools.json", spec.tools);
    if (spec.runtime == "node" && !spec.entry.empty())
        fs::copy_file(fixture_file("service.js"), dir / spec.entry, fs::copy_options::overwrite_existing);
    if (spec.runtime == "python")
        fs::copy_file(fixture_file("service.py"), dir / spec.entry, fs::copy_options::overwrite_existing);
    if (!spec.mode.empty())
        write_text(dir / "mode", spec.mode);
    if (!spec.setup.empty())
        write_text(dir / "setup.sh", spec.setup);
}

PluginHome::PluginHome() { fs::create_directories(plugins()); }

PluginHome::~PluginHome()
{
    if (manager)
        manager->shutdown_all();
    manager.reset();
    clear_global_manager();
}

void PluginHome::close()
{
    if (manager)
        manager->shutdown_all();
    manager.reset();
}

std::shared_ptr<PluginManager> PluginHome::open()
{
    close();
    manager = PluginManager::create(data());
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
        std::ifstream in(e.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        // After ")": state, ppid, pgrp.
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 && pgrp == pgid &&
            state != 'Z')
            ++n;
    }
    return n;
}

}  // namespace pelunox::plugins::test
