#include "addonstore/install_kinds.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include <boost/asio/this_coro.hpp>

#include "addonstore/inventory.hpp"
#include "addonstore/materialize.hpp"
#include "addonstore/unzip.hpp"
#include "core/blocking.hpp"
#include "events/bus.hpp"
#include "mcp/manager.hpp"
#include "platform/held_files.hpp"
#include "plugins/manager.hpp"
#include "skills/setup_agent.hpp"
#include "skills/setup_doc.hpp"
#include "stores/files.hpp"
#include "stores/ids.hpp"

#include <fmt/format.h>

namespace pelunox::addonstore {

namespace {

Json skill_answer(const std::string& name, const char* type, const char* flag, bool value)
{
    Json out = Json::object();
    out["ok"] = true;
    out["name"] = name;
    out["type"] = type;
    out[flag] = value;
    return out;
}

// An empty folder for this attempt: what an earlier attempt left is removed
// first, so none of its files joins this install.
fs::path fresh_temp_folder(const fs::path& data_dir, const std::string& prefix, const std::string& name)
{
    const auto folder = data_dir / "tmp" / (prefix + name);
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    return folder;
}

// The application's plugin manager; one is made for its data directory (and
// kept for the application) when it has none yet.
std::shared_ptr<plugins::PluginManager> plugin_manager(const AddonHandle& app)
{
    return app.plugins->with([&](std::shared_ptr<plugins::PluginManager>& slot) {
        if (!slot)
            slot = plugins::PluginManager::create(app.data_dir, app.child_trees);
        return slot;
    });
}

}  // namespace

Result<void> move_tree_over(const fs::path& from, int to)
{
    std::error_code ec;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code kind;
        if (it->symlink_status(kind).type() == fs::file_type::directory) {
            // A folder merges into the folder there; whatever else lies
            // there (a link included) is replaced by it.
            platform::UniqueFd folder = platform::held::folder_at(to, name);
            if (!folder)
                return fail(fmt::format("cannot write {}: {}", name, std::strerror(errno)));
            TRY(move_tree_over(it->path(), folder.get()));
            continue;
        }
        struct stat there {};
        if (::fstatat(to, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(there.st_mode))
            if (auto removed = platform::held::remove_at(to, name))
                return fail(fmt::format("cannot replace {}: {}", name, removed.message()));
        // A rename replaces the name itself: a link there is never followed.
        if (::renameat(AT_FDCWD, it->path().c_str(), to, name.c_str()) != 0)
            return fail(fmt::format("cannot write {}: {}", name, std::strerror(errno)));
    }
    if (ec)
        return fail(ec.message());
    return ok();
}

skills::SetupEventSink global_sink(const std::shared_ptr<const AddonHandle>& app)
{
    // The bus belongs to the root: it is reached only while the root lives.
    return [weak = app->root_alive, bus = &app->events](std::string_view type, Json payload) {
        if (auto alive = weak.lock())
            events::emit_global(*bus, type, std::move(payload));
    };
}

std::optional<fs::path> find_mcp_config(const fs::path& folder)
{
    std::optional<fs::path> candidate;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code kind_ec;
        if (it->is_regular_file(kind_ec) && it->path().extension() == ".toml")
            return it->path();
        if (!candidate && it->is_directory(kind_ec) && !it->is_symlink(kind_ec)) {
            std::error_code sub_ec;
            fs::directory_iterator sub(it->path(), sub_ec);
            for (; !sub_ec && sub != fs::directory_iterator(); sub.increment(sub_ec))
                if (sub->is_regular_file(kind_ec) && sub->path().extension() == ".toml") {
                    candidate = sub->path();
                    break;
                }
        }
    }
    return candidate;
}

asio::awaitable<StoreAnswer> install_skill_archive(InstallJob job, std::string bytes)
{
    auto skills = job.app->skills_for_company(job.company);
    const auto skills_dir = skills.dir();
    const auto dir = skills_dir / job.name;
    // The archive is unpacked beside the skills folder first: one that is
    // refused (too large, unreadable, no SKILL.md at its root) leaves the
    // skill folder exactly as it was.
    const auto staging = job.app->data_dir / "tmp" / ("store-skill-" + stores::new_id());
    auto unpack = [skills_dir, dir, name = job.name, staging, archive = std::move(bytes),
                   limits = job.app->unpack_limits]() -> std::optional<StoreAnswer> {
        std::error_code ec;
        struct Cleanup {
            fs::path path;
            ~Cleanup()
            {
                std::error_code e;
                fs::remove_all(path, e);
            }
        } cleanup{staging};
        fs::create_directories(staging, ec);
        if (auto done = extract_zip_bytes(archive, staging, limits); !done)
            return failure(500, "extract failed: " + done.error().message());
        if (!fs::is_regular_file(staging / "SKILL.md", ec))
            return failure(400, "archive has no SKILL.md at root");
        // The skill's folder is written from where it is held: a link left
        // at its name, or at any name in it, is replaced, never followed.
        fs::create_directories(skills_dir, ec);
        platform::UniqueFd above(platform::held::open_at(AT_FDCWD, skills_dir, O_PATH | O_DIRECTORY));
        platform::UniqueFd folder = above ? platform::held::folder_at(above.get(), name) : platform::UniqueFd();
        if (!folder)
            return failure(500, "extract failed: " + std::string(std::strerror(errno)));
        (void)platform::held::remove_at(folder.get(), "env");
        if (auto moved = move_tree_over(staging, folder.get()); !moved)
            return failure(500, "extract failed: " + moved.error().message());
        skills::generate_setup_md(dir);
        return std::nullopt;
    };
    auto refused = co_await run_blocking(std::move(unpack));
    if (refused)
        co_return std::move(*refused);
    skills.reload();
    auto executor = co_await asio::this_coro::executor;
    auto started = skills::install_skill(skills, job.name, job.endpoint, global_sink(job.app), executor,
                                         {.trees = job.app->child_trees});
    if (!started)
        co_return failure(400, started.error().message());
    co_return StoreAnswer{200, skill_answer(job.name, "skill", "installing", true)};
}

bool finish_materialized_skills(const InstallJob& job, const std::vector<std::string>& names,
                                asio::any_io_executor executor)
{
    if (names.empty())
        return false;
    auto skills = job.app->skills_for_company(job.company);
    skills.reload();
    bool installing = false;
    for (const auto& folder : names) {
        auto skill = skills::parse_skill(skills.dir() / folder);
        if (!skill)
            continue;
        // The catalogue knows a skill by the name its SKILL.md gives, which
        // need not be its folder's.
        const std::string name = skill->name;
        std::string status = "installed";
        if (!skill->setup) {
            skills.mark_installed(name);
        } else {
            skills::generate_setup_md(skills.dir() / folder);
            skills.reload();
            if (skills::install_skill(skills, name, job.endpoint, global_sink(job.app), executor,
                                      {.trees = job.app->child_trees})) {
                status = "installing";
                installing = true;
            }
        }
        Json payload = Json::object();
        payload["skill"] = name;
        payload["status"] = status;
        events::emit_global(job.app->events, "skill.installed", std::move(payload));
    }
    return installing;
}

asio::awaitable<StoreAnswer> install_plugin_archive(InstallJob job, std::string bytes)
{
    const auto temp = fresh_temp_folder(job.app->data_dir, "store-plugin-", job.name);
    auto unpack = [temp, archive = std::move(bytes), limits = job.app->unpack_limits]() -> std::optional<std::string> {
        if (auto done = extract_zip_bytes(archive, temp, limits); !done)
            return done.error().message();
        return std::nullopt;
    };
    auto unpack_error = co_await run_blocking(std::move(unpack));
    std::error_code ec;
    if (unpack_error) {
        fs::remove_all(temp, ec);
        co_return failure(500, "extract failed: " + *unpack_error);
    }
    auto mgr = plugin_manager(*job.app);
    std::string source = temp.string();
    auto installed = co_await mgr->install(std::move(source));
    fs::remove_all(temp, ec);
    if (!installed)
        co_return failure(400, "plugin install failed: " + installed.error().message());
    const std::string plugin = *installed;
    std::vector<std::string> made;
    if (auto entry = mgr->get(plugin)) {
        auto materialize = [&job, plugin, dir = entry->manifest.dir] {
            return materialize_content_plugin(*job.app, job.company, plugin, dir);
        };
        made = co_await run_blocking(std::move(materialize));
    }
    auto executor = co_await asio::this_coro::executor;
    const bool installing = finish_materialized_skills(job, made, executor);
    co_return StoreAnswer{200, skill_answer(plugin, "plugin", "installing", installing)};
}

asio::awaitable<StoreAnswer> install_mcp_archive(InstallJob job, std::string bytes)
{
    const auto temp = fresh_temp_folder(job.app->data_dir, "store-mcp-", job.name);
    const auto target = mcp_config_dir(job.app->data_dir) / (job.name + ".toml");
    auto place = [temp, target, archive = std::move(bytes),
                  limits = job.app->unpack_limits]() -> std::optional<StoreAnswer> {
        std::error_code ec;
        auto cleanup = [&] { fs::remove_all(temp, ec); };
        if (auto done = extract_zip_bytes(archive, temp, limits); !done) {
            cleanup();
            return failure(500, "extract failed: " + done.error().message());
        }
        auto config = find_mcp_config(temp);
        if (!config) {
            cleanup();
            return failure(400, "archive contains no .toml MCP config");
        }
        auto text = stores::read_text_file(*config);
        if (!text || !*text) {
            cleanup();
            return failure(500, "read config failed: " + (text ? std::string("file vanished") : text.error().message()));
        }
        auto written = stores::atomic_write_text(target, **text);
        cleanup();
        if (!written)
            return failure(500, "write config failed: " + written.error().message());
        return std::nullopt;
    };
    auto refused = co_await run_blocking(std::move(place));
    if (refused)
        co_return std::move(*refused);
    bool connected = false;
    if (job.app->mcp) {
        job.app->mcp->reload_configs();
        std::string server = job.name;
        auto outcome = co_await job.app->mcp->connect_named(std::move(server));
        connected = outcome.has_value();
    }
    co_return StoreAnswer{200, skill_answer(job.name, "mcp", "connected", connected)};
}

}  // namespace pelunox::addonstore
