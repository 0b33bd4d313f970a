#pragma once
// A data directory whose Secretary watches one signed-in app, so that the
// executable opens that app's headless chromium when it starts; the app's
// page, served on 127.0.0.1 (a plain public page, or the fixture messenger
// with its learned skill behind a sign-in); and the chromium the executable
// is pointed at (BROWSER_PATH), which as root needs its sandbox off.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "support/processes.hpp"

namespace pelunox::test {
class ScriptedServer;
}

namespace pelunox::desktop_test {

class SecretaryApp {
public:
    enum class Page { Plain, Messenger };

    // Writes the app "chat" (connected, its channel made) into `data_dir`
    // and the chromium wrapper into `tools`.
    SecretaryApp(const std::filesystem::path& data_dir, const std::filesystem::path& tools, Page page = Page::Plain);
    ~SecretaryApp();

    // The environment entry that points the executable at the chromium.
    const std::pair<std::string, std::string>& browser() const { return browser_; }

    // Whether the app's watcher has loaded its page: by then its browser is
    // in the Secretary's pool.
    bool page_loaded() const;
    // An address on the app's site; the messenger's site answers a blank
    // page for any path but its own.
    std::string url(const std::string& path) const;
    // Whether a browser process runs on the app's profile.
    bool browser_running() const { return test::process_running({flag_}); }
    bool browser_gone(std::chrono::milliseconds limit) const { return test::processes_gone({flag_}, limit); }

private:
    std::unique_ptr<test::ScriptedServer> site_;
    std::string flag_;  // the profile's "--user-data-dir=" switch
    std::pair<std::string, std::string> browser_;
};

}  // namespace pelunox::desktop_test
