// PluginManager: installing a plugin from a folder, an archive or a URL, and
// uninstalling one. A reinstall never loses the installed plugin: the new
// tree is copied into a staging folder first and only then put in place.

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "core/path_within.hpp"
#include "core/text/unicode.hpp"
#include "plugins/install.hpp"
#include "plugins/manager.hpp"
#include "plugins/names.hpp"
#include "plugins/say.hpp"

namespace pelunox::plugins {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kNoManifest = "no .claude-plugin/plugin.json found in the source";

// Removes the work folder when the install ends, whatever the outcome.
struct WorkFolder {
    fs::path path;
    bool made = false;
    ~WorkFolder()
    {
        if (made) {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    }
    Result<void> create()
    {
        std::error_code ec;
        fs::create_directories(path, ec);
        if (ec)
            return fail(ec.message());
        made = true;
        return {};
    }
};

// The archive's file name in a URL: after the last "/" or "\", before "?".
std::string url_file_name(std::string_view url)
{
    size_t slash = url.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
    name = name.substr(0, name.find('?'));
    if (name.empty() || name == "." || name == "..")
        return "plugin.zip";
    return std::string(name);
}

Result<fs::path> find_root(const fs::path& candidate)
{
    if (manifest_in(candidate))
        return candidate;
    std::error_code ec;
    fs::directory_iterator it(candidate, ec);
    if (ec)
        return fail(std::string(kNoManifest));
    std::optional<fs::path> root;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_directory(type_ec) || !find_plugin_manifest(it->path()))
            continue;
        if (root)
            return fail("source contains multiple plugins \u2014 install them one at a time");
        root = it->path();
    }
    if (!root)
        return fail(std::string(kNoManifest));
    return *root;
}

bool same_or_inside(const fs::path& p, const fs::path& dir)
{
    std::error_code ec;
    fs::path a = fs::weakly_canonical(p, ec);
    fs::path b = fs::weakly_canonical(dir, ec);
    return path_is_under(b, a);
}

}  // namespace

asio::awaitable<Result<std::string>> PluginManager::install(std::string source_text)
{
    const std::string source(unicode_trim(source_text));
    if (source.empty())
        co_return fail("source is required (URL, archive path or plugin folder)");
    WorkFolder work{data_dir_ / "tmp" / ("plugin-install-" + gen_token())};

    fs::path candidate;
    std::error_code ec;
    if (source.starts_with("http://") || source.starts_with("https://")) {
        auto made = work.create();
        if (!made)
            co_return fail(made.error().message());
        const fs::path archive = work.path / url_file_name(source);
        auto got = co_await download_to_file(source, archive);
        if (!got)
            co_return fail(got.error().message());
        auto unpacked = extract_archive(archive, work.path, archive_limits());
        if (!unpacked)
            co_return fail(unpacked.error().message());
        candidate = work.path;
    } else if (fs::is_directory(source, ec)) {
        candidate = source;
    } else if (fs::is_regular_file(source, ec)) {
        auto made = work.create();
        if (!made)
            co_return fail(made.error().message());
        auto unpacked = extract_archive(source, work.path, archive_limits());
        if (!unpacked)
            co_return fail(unpacked.error().message());
        candidate = work.path;
    } else {
        co_return fail(fmt::format("'{}' is not a folder, archive, or URL", source));
    }

    auto root = find_root(candidate);
    if (!root)
        co_return fail(root.error().message());
    auto manifest_path = find_plugin_manifest(*root);
    if (!manifest_path)
        co_return fail(std::string(kNoManifest));
    auto manifest = read_plugin_manifest(*manifest_path);
    if (!manifest)
        co_return fail("invalid plugin.json (missing name)");
    const std::string name = manifest->name;
    if (!is_safe_name(name))
        co_return fail(fmt::format("unsafe plugin name '{}'", name));
    const std::string alias = normalize_alias(manifest->api_alias);
    if (!alias.empty())
        for (const EntryPtr& e : list())
            if (e->manifest.name != name && aliases_conflict(e->manifest.api_alias, alias))
                co_return fail(fmt::format("plugin '{}' already owns the API alias '{}' \u2014 every addon needs a "
                                           "unique pelunox.apiAlias in its .claude-plugin/plugin.json",
                                           e->manifest.name, alias));

    const fs::path dest = plugins_dir_ / name;
    // Copying a folder into itself would delete it before the copy.
    if (same_or_inside(*root, dest) || same_or_inside(dest, *root))
        co_return fail(fmt::format("the source {} is the installed plugin's own folder \u2014 install from a copy",
                                   root->string()));

    // Copy into a staging folder (in the data directory, so a rename moves
    // it, and outside the plugins folder, so no rescan sees it half made);
    // the old copy is replaced only once the new one is complete.
    const fs::path staging = data_dir_ / "tmp" / ("plugin-stage-" + gen_token());
    auto copied = copy_plugin_dir(*root, staging);
    if (!copied) {
        fs::remove_all(staging, ec);
        co_return fail(copied.error().message());
    }
    const bool replacing = fs::exists(dest, ec);
    if (replacing) {
        stop(name);
        const fs::path old = data_dir_ / "tmp" / ("plugin-old-" + gen_token());
        fs::rename(dest, old, ec);
        if (ec) {
            fs::remove_all(staging, ec);
            co_return fail("failed to replace existing plugin: " + ec.message());
        }
        fs::rename(staging, dest, ec);
        if (ec) {
            std::error_code back;
            fs::rename(old, dest, back);
            fs::remove_all(staging, back);
            co_return fail("failed to replace existing plugin: " + ec.message());
        }
        fs::remove_all(old, ec);
    } else {
        fs::rename(staging, dest, ec);
        if (ec) {
            std::error_code cleanup;
            fs::remove_all(staging, cleanup);
            co_return fail(ec.message());
        }
    }
    reload();
    // The new tree has none of what the old setup made: set it up again.
    if (replacing)
        if (EntryPtr e = get(name)) {
            e->update_state([](PersistedState& s) { s.setup_done = false; });
            save_state();
        }
    say_out(fmt::format("[plugins] installed '{}' from {}", name, source));
    co_return name;
}

Result<void> PluginManager::uninstall(std::string_view name)
{
    EntryPtr e = get(name);
    if (!e)
        return fail(fmt::format("plugin '{}' not found", name));
    stop(name);
    std::error_code ec;
    fs::remove_all(e->manifest.dir, ec);
    if (ec)
        return fail(fmt::format("failed to remove {}: {}", e->manifest.dir.string(), ec.message()));
    {
        std::lock_guard lock(mu_);
        entries_.erase(std::string(name));
    }
    save_state();
    return {};
}

}  // namespace pelunox::plugins
