#pragma once
// Starting a browser for the DevTools protocol, adopting one that an earlier
// run left on a profile, and ending a started browser with its process tree.
//
// launch_chrome runs on the blocking pool. The other calls, and
// launch_chrome_blocking, hold their thread (the launch for up to its time
// limit plus a few seconds): run them on a blocking worker, never on an I/O
// thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "browser-automation/src/cdp/launch_config.hpp"
#include "platform/process.hpp"

namespace pelunox::browser_automation::cdp {

// The name prefix of a temporary profile directory.
inline constexpr const char* kTemporaryProfilePrefix = "pelunox-profile-";

// Bytes of the browser's standard error kept for launch error messages.
inline constexpr size_t kStderrTailBytes = 8192;

// A folder that is deleted, with everything in it, when the object goes.
class OwnedFolder {
public:
    OwnedFolder() = default;
    explicit OwnedFolder(std::filesystem::path path) : path_(std::move(path)) {}
    OwnedFolder(OwnedFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    OwnedFolder& operator=(OwnedFolder&& other) noexcept;
    OwnedFolder(const OwnedFolder&) = delete;
    OwnedFolder& operator=(const OwnedFolder&) = delete;
    ~OwnedFolder() { remove(); }

    const std::filesystem::path& path() const { return path_; }
    // Deletes the folder now (a file that a just-ended browser's helper
    // still writes is retried a few times); nothing once it is gone.
    void remove();

private:
    std::filesystem::path path_;
};

struct LaunchedChrome {
    // The temporary profile the launch made (empty for the caller's
    // profile); deleted once the browser has ended. Declared before the
    // child, so that it goes after it.
    OwnedFolder temporary_profile;
    // The browser as spawned; absent for an adopted browser and after
    // kill_tree. A handle that still holds its child ends the browser's
    // tree when it is destroyed. A browser on a temporary profile is of no
    // use to anyone else: it ends with this process however that ends
    // (platform::SpawnOptions::end_with_parent), whereas one on the
    // caller's profile lives on to be adopted by the next run.
    std::optional<platform::Process> child;
    std::string ws_url;
    std::string http_url;  // "http://127.0.0.1:<port>"
    uint32_t pid = 0;

    // Ends the browser and every process it started, waits (at most about
    // 3 s) for it and deletes its temporary profile. Does nothing for an
    // adopted or already ended one.
    void kill_tree();
    // The same, after giving a browser that was asked to close up to
    // `grace` to end by itself: one that is killed while it shuts down may
    // not have written its profile (the session's cookies) yet.
    void end(std::chrono::milliseconds grace);
};

// Starts the browser and waits until its debugging endpoint answers; the
// caller resumes on its own executor.
boost::asio::awaitable<tl::expected<LaunchedChrome, LaunchError>> launch_chrome(BrowserLaunchConfig config);
tl::expected<LaunchedChrome, LaunchError> launch_chrome_blocking(const BrowserLaunchConfig& config);

// The browser still running on this profile, when its port file names a
// loopback endpoint that answers and the listener is this user's browser
// on this profile. A port file whose port nobody listens on is deleted.
std::optional<LaunchedChrome> try_attach_running(const std::filesystem::path& user_data_dir);

// Ends at once (SIGKILL to each process group, no waiting) every browser
// this process started and has not ended: the last act of a process that is
// going away without its orderly shutdown (its display lost, a fatal error).
// Any thread.
void end_every_launched_browser();

// "exit code: N" or "signal: N".
std::string exit_status_text(const platform::ExitStatus& status);

}  // namespace pelunox::browser_automation::cdp
