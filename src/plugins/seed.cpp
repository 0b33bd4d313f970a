// The seeding steps of the manager's creation: the renamed legacy plugin,
// the shipped plugins and the connector kinds that plugins declare.

#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "core/text/utf8.hpp"
#include "plugins/install.hpp"
#include "plugins/manager.hpp"
#include "plugins/names.hpp"
#include "plugins/say.hpp"

namespace pelunox::plugins {

namespace {

// A plugin folder name that was given up, and the one that took its place.
struct Rename {
    const char* old_name;
    const char* new_name;
};
constexpr Rename kRenamed[] = {{"mobile", "secretary-mobile"}};

bool seed_is_folder(const fs::path& p)
{
    std::error_code ec;
    return fs::is_directory(p, ec);
}

std::optional<std::string> seed_read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

// Removes the folder of a renamed plugin but copies nothing into the new one. The names in the
// shipped folders are gathered first, because an old plugin may go only when its successor is
// shipped or already installed.
void migrate_renamed_plugins(const fs::path& plugins_dir, const std::vector<fs::path>& shipped_dirs)
{
    std::set<std::string> shipped;
    for (const fs::path& dir : shipped_dirs) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (utf8_well_formed(name))
                shipped.insert(name);
        }
    }
    for (const Rename& r : kRenamed) {
        fs::path old_dir = plugins_dir / r.old_name;
        if (!seed_is_folder(old_dir))
            continue;
        if (!shipped.contains(r.new_name) && !find_plugin_manifest(plugins_dir / r.new_name))
            continue;
        auto path = find_plugin_manifest(old_dir);
        auto m = path ? read_plugin_manifest(*path) : std::nullopt;
        // The folder name alone is not enough: a folder "mobile" whose manifest is unreadable or
        // names another plugin stays.
        if (!m || m->name != r.old_name)
            continue;
        std::error_code ec;
        fs::remove_all(old_dir, ec);
        if (ec)
            say_err(fmt::format("[plugins] failed to remove stale plugin '{}': {}", r.old_name, ec.message()));
        else
            say_out(fmt::format("[plugins] removed stale plugin '{}' (renamed to '{}')", r.old_name, r.new_name));
    }
}

// Copies each shipped plugin that is not installed yet or is newer than the installed one. With
// the same plugin in two shipped folders, the later copy replaces the earlier only if its version
// is higher.
void seed_shipped_plugins(const fs::path& plugins_dir, const std::vector<fs::path>& shipped_dirs)
{
    for (const fs::path& dir : shipped_dirs) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code type_ec;
            if (!it->is_directory(type_ec))
                continue;
            const fs::path src = it->path();
            const std::string name = src.filename().string();
            auto shipped_manifest = find_plugin_manifest(src);
            if (!shipped_manifest || !utf8_well_formed(name))
                continue;
            const fs::path dest = plugins_dir / name;
            if (auto installed = find_plugin_manifest(dest)) {
                auto a = read_plugin_manifest(*shipped_manifest);
                auto b = read_plugin_manifest(*installed);
                // An installed manifest that does not read also ends here, so that folder is not
                // overwritten. Equal versions are left alone, which keeps a restart from copying
                // again.
                if (!a || !b || !version_gt(a->version, b->version))
                    continue;
            }
            std::error_code mk;
            fs::create_directories(dest, mk);
            auto copied = copy_recursive(src, dest);
            if (!copied) {
                say_err(fmt::format("[plugins] failed to seed '{}': {}", name, copied.error().message()));
                continue;
            }
            // A missing file is no error for fs::remove, and the outcome is not looked at.
            fs::remove(dest / "plugin.toml", mk);
            say_out(fmt::format("[plugins] seeded bundled plugin '{}'", name));
        }
    }
}

// Writes the connector.toml of each declared connector under the data folder. It takes no lock
// itself while it walks entries_.
void PluginManager::seed_plugin_connectors_locked()
{
    const fs::path root = data_dir_ / "config" / "ai" / "connectors";
    for (const auto& [plugin, e] : entries_) {
        for (const ConnectorConfig& c : e->connectors) {
            // The name becomes a folder name: only plain names are seeded.
            if (!is_safe_name(c.name)) {
                say_err(fmt::format("[plugins] connector '{}' of plugin '{}' not seeded: unsafe name", c.name,
                                    plugin));
                continue;
            }
            const fs::path target = root / c.name / "connector.toml";
            auto installed = read_connector_version(target);
            // With 1.2 installed, a declared 1.2 leaves the file and any edits in it, while 1.3
            // overwrites it. Without a readable installed version the file is written.
            if (installed && !version_gt(c.version, *installed))
                continue;
            // The source is read before the target is opened, since opening truncates: a source
            // that cannot be opened leaves the installed file as it was.
            auto text = seed_read_file(c.dir / "connector.toml");
            std::error_code ec;
            fs::create_directories(target.parent_path(), ec);
            if (!text || ec)
                continue;
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            out << *text;
            // Closing flushes the buffer, so the test below also sees a write that fails only
            // then, such as on a full disk; success is reported after that.
            out.close();
            if (out)
                say_out(fmt::format("[plugins] seeded connector '{}' from plugin '{}'", c.name, plugin));
        }
    }
}

}  // namespace pelunox::plugins
