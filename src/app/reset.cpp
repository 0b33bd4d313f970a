#include "app/reset.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "app/lock.hpp"
#include "browser_agent/adapter/backend.hpp"
#include "connectors/manager.hpp"
#include "core/json/json.hpp"
#include "core/log.hpp"
#include "core/path_within.hpp"
#include "mcp/manager.hpp"
#include "models/data_dir.hpp"
#include "platform/apart.hpp"
#include "platform/private_files.hpp"
#include "platform/process.hpp"
#include "plugins/manager.hpp"
#include "skills/server/supervisor.hpp"
#include "stores/session_store.hpp"
#include "stores/workspace_settings_store.hpp"
#include "stores/workspace_store.hpp"
#include "stream_capture/stream_capture.hpp"

extern char** environ;

namespace pelunox::app {

namespace fs = std::filesystem;

namespace {

constexpr std::uint16_t kDefaultPort = 8090;
constexpr std::string_view kDefaultHost = "127.0.0.1";

std::optional<Json> read_lock_json(const fs::path& dir)
{
    std::FILE* f = std::fopen((dir / "manager.lock").c_str(), "rb");
    if (!f)
        return std::nullopt;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    auto v = parse_json(text);
    if (!v || !v->is_object())
        return std::nullopt;
    return *v;
}

// The arguments this process was started with (after the program path).
std::vector<std::string> own_args()
{
    std::vector<std::string> out;
    std::FILE* f = std::fopen("/proc/self/cmdline", "rb");
    if (!f)
        return out;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        if (!first)
            out.push_back(text.substr(start, end - start));
        first = false;
        start = end + 1;
    }
    return out;
}

// Starts the fresh manager with the same environment plus
// PELUNOX_RESET_RELAUNCH=1 and its output appended to manager.log; it gets
// a session of its own only when this process leads one (a manager started
// detached stays detached, one started from a terminal stays with it). No
// descriptor of this process but 0-2 reaches it, so the listening socket
// and the lock are free once this process ends.
Result<void> spawn_manager(const fs::path& dir, const std::vector<std::string>& args)
{
    std::string program = models::current_exe().string();
    if (program.empty())
        program = "pelunox";  // looked up on PATH

    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "PELUNOX_RESET_RELAUNCH=", 23) != 0)
            env_text.emplace_back(*e);
    env_text.emplace_back("PELUNOX_RESET_RELAUNCH=1");
    // The new manager keeps the user's mask for its children, not this
    // one's own.
    if (int mask = platform::user_umask(); mask >= 0)
        env_text.push_back(fmt::format("{}={:o}", platform::kUserUmaskVariable, mask));

    int log_fd = ::open((dir / "manager.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    auto started = platform::start_apart({.program = program,
                                          .argv = std::move(argv_text),
                                          .environment = std::move(env_text),
                                          .output_fd = log_fd,
                                          .new_session = ::getsid(0) == ::getpid()});
    if (log_fd >= 0)
        ::close(log_fd);
    return started;
}

// A thread that ends the process 300 ms after it is told to, or returns when
// told not to. Started before anything is deleted, so a reset never runs
// when the process could not end afterwards.
class DelayedExit {
public:
    bool start()
    {
        try {
            std::thread([go = decision_.get_future()]() mutable {
                if (!go.get())
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                std::fflush(nullptr);
                std::_Exit(0);
            }).detach();
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }
    void exit_soon() { decide(true); }
    ~DelayedExit() { decide(false); }

private:
    void decide(bool go)
    {
        if (!decided_) {
            decided_ = true;
            decision_.set_value(go);
        }
    }
    std::promise<bool> decision_;
    bool decided_ = false;
};

}  // namespace

void remove_dir_contents_except(const fs::path& dir, const std::vector<fs::path>& keep)
{
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const auto& p = it->path();
        if (std::any_of(keep.begin(), keep.end(), [&](const fs::path& k) { return k == p; }))
            continue;
        std::error_code rm;
        if (it->is_directory(rm) && !it->is_symlink(rm))
            fs::remove_all(p, rm);
        else
            fs::remove(p, rm);
    }
}

std::vector<fs::path> reset_keep_list()
{
    return {fs::path("config") / "auth.json", fs::path("config") / "providers.json",
            fs::path("data") / "providers.json"};
}

Result<void> remove_tree(const fs::path& path)
{
    std::error_code ec;
    auto st = fs::symlink_status(path, ec);
    if (ec || st.type() == fs::file_type::not_found) {
        if (st.type() == fs::file_type::not_found)
            return ok();
        return fail(ec.message());
    }
    std::optional<Error> first;
    if (st.type() == fs::file_type::directory) {
        std::vector<fs::path> children;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            children.push_back(it->path());
        if (ec)
            first = Error(ec.message());
        for (const auto& child : children)
            if (auto r = remove_tree(child); !r && !first)
                first = r.error();
    }
    if (!fs::remove(path, ec) && ec && !first)
        first = Error(ec.message());
    if (first)
        return fail(*first);
    return ok();
}

namespace {

// Deletes every entry of `folder` but the kept paths (absolute, each one
// inside the data directory); a real folder that holds one is emptied
// around it instead.
void clear_around(const fs::path& folder, const std::vector<fs::path>& kept)
{
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    for (const auto& p : entries) {
        if (std::find(kept.begin(), kept.end(), p) != kept.end())
            continue;
        auto st = fs::symlink_status(p, ec);
        if (ec)
            continue;
        // A kept path lies inside when it starts with this folder's path
        // components, not merely with the same letters.
        const bool holds_kept =
            st.type() == fs::file_type::directory && std::any_of(kept.begin(), kept.end(), [&](const fs::path& k) {
                auto [in_p, in_k] = std::mismatch(p.begin(), p.end(), k.begin(), k.end());
                return in_p == p.end() && in_k != k.end();
            });
        if (holds_kept)
            clear_around(p, kept);
        else
            (void)remove_tree(p);
    }
}

}  // namespace

void clear_data_dir(const fs::path& dir, const std::vector<fs::path>& keep, const std::vector<fs::path>& program_files)
{
    std::vector<fs::path> kept = {dir / "manager.log", dir / "manager.lock"};
    for (const auto& k : keep)
        kept.push_back(dir / k);
    // The program's own files that lie inside the data directory (an
    // interface or an executable installed there) are not the user's data.
    std::error_code ec;
    const fs::path real_dir = fs::weakly_canonical(dir, ec);
    for (const auto& file : program_files) {
        if (file.empty())
            continue;
        const fs::path real = fs::weakly_canonical(file, ec);
        if (ec)
            continue;
        if (auto rel = path_part_under(real_dir, real); rel && !rel->empty())
            kept.push_back((dir / *rel).lexically_normal());
    }
    clear_around(dir, kept);
}

std::uint16_t reset_port(const fs::path& dir)
{
    auto lock = read_lock_json(dir);
    if (!lock)
        return kDefaultPort;
    auto it = lock->find("port");
    if (it == lock->end())
        return kDefaultPort;
    if (it->is_number_unsigned())
        return static_cast<std::uint16_t>(it->get<std::uint64_t>() & 0xFFFF);
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint16_t>(it->get<std::int64_t>() & 0xFFFF);
    return kDefaultPort;
}

std::vector<std::string> relaunch_args(const fs::path& dir)
{
    std::vector<std::string> args = {"manager", "--port", std::to_string(reset_port(dir))};
    // A manager that served on another interface comes back on it.
    if (auto lock = read_lock_json(dir)) {
        auto it = lock->find("hostname");
        if (it != lock->end() && it->is_string()) {
            std::string host = it->get<std::string>();
            if (!host.empty() && host != kDefaultHost) {
                args.push_back("--hostname");
                args.push_back(host);
            }
        }
    }
    return args;
}

void stop_children(AppState& app)
{
    // The turns' commands first: they may be talking to the servers below.
    if (app.child_trees)
        app.child_trees->end_all(std::chrono::milliseconds(1500), std::chrono::seconds(5));
    if (auto manager = app.plugins->get())
        manager->shutdown_all();
    skills::server::shutdown_all_servers(app.all_skills());
    if (app.mcp)
        for (const auto& name : app.mcp->server_names())
            app.mcp->disconnect(name);
    if (app.browser_engine)
        browser_agent::adapter::close_engine_slot(*app.browser_engine);
}

void end_remaining_children() { platform::end_every_child(std::chrono::milliseconds(1500)); }

void write_back_stores(AppState& app) { app.sessions().lock()->write_back(); }

std::vector<std::string> relaunch_args_for(const fs::path& dir, const std::vector<std::string>& started_with)
{
    if (started_with.empty())
        return relaunch_args(dir);
    return started_with;
}

Result<void> reset_installation(AppState& app, bool full, const std::vector<fs::path>& program_files)
{
    const fs::path dir = app.data_dir;
    if (dir.empty() || dir == dir.root_path())
        return fail("The data directory is not set; nothing was reset.");

    DelayedExit exit;
    if (!exit.start())
        return fail("Cannot prepare the restart; nothing was reset.");

    // Nothing this manager started may outlive it, nor run on from a folder
    // about to be deleted; the in-app browser's live profile is cleared with
    // the folder, so that cookies it holds in memory are gone too.
    stop_children(app);
    end_remaining_children();
    if (app.browser_engine)
        browser_agent::adapter::clear_engine_data(*app.browser_engine, dir);
    app.sessions().lock()->clear_all();
    if (app.connectors)
        app.connectors->channels().lock()->clear_all();
    app.workspaces().lock()->clear_all();
    app.workspace_settings().lock()->clear_all();

    // The capture log's records still on their way go with the folder.
    if (app.stream_capture)
        app.stream_capture->flush();
    clear_data_dir(dir, full ? std::vector<fs::path>{} : reset_keep_list(), program_files);
    std::error_code ec;
    fs::create_directories(dir, ec);

    if (auto spawned = spawn_manager(dir, relaunch_args_for(dir, own_args())); !spawned) {
        // Without a successor this process keeps serving rather than leave
        // no manager at all.
        log::linef("reset", "the fresh manager did not start: {}", spawned.error().message());
        return fail("User data was cleared, but the fresh manager could not be started: " + spawned.error().message());
    }
    if (holds_lock())
        release_lock();
    else
        fs::remove(dir / "manager.lock", ec);
    exit.exit_soon();

    return ok();
}

}  // namespace pelunox::app
