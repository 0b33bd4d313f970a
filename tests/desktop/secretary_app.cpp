/*
 * Prepares on disk what the executable under test finds at start-up, and serves the page its
 * watcher then loads. The constructor starts the site first, because the app record stores an
 * address on it, then saves the app and its channel through a short-lived state, and last writes
 * the browser wrapper. Construct it before spawning the executable, and pass browser() in the
 * child's environment.
 */
#include "desktop/secretary_app.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "app/app_state.hpp"
#include "connectors/manager.hpp"
#include "secretary/core/channels.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/fixtures/messenger/messenger_fixture.hpp"
#include "support/plugged_app.hpp"
#include "support/scripted_server.hpp"

namespace pelunox::desktop_test {

namespace fs = std::filesystem;

SecretaryApp::SecretaryApp(const fs::path& data_dir, const fs::path& tools, Page page)
    : site_(std::make_unique<test::ScriptedServer>())
{
    if (page == Page::Messenger)
        test::messenger::serve(*site_);
    else
        site_->on_request([](const test::Received&) {
            return test::Reply::text(200, "<!doctype html><title>Chat</title><p>No messages yet</p>", "text/html");
        });
    {
        // The state lives only within this block, so it is gone before a caller can start the
        // executable on the same folder.
        auto state = test::plugged_app(data_dir);
        // Public: the watcher has no sign-in to watch, so it asks no model.
        // The messenger is signed in, and its watcher reads it with the skill.
        auto chat = page == Page::Messenger
                        ? secretary::WebApp::make("chat", "Chat", test::messenger::page_url(*site_, "rows=3"),
                                                  "protected", "user")
                        : secretary::WebApp::make("chat", "Chat", site_->url("/chat"), "public", "user");
        if (page == Page::Messenger)
            test::messenger::install_skill(*state, "default", "chat");
        // Status and channel id are set before the calls below, which take the record as it
        // stands.
        chat.status = std::string(secretary::login_status::kConnected);
        chat.channel_id = *secretary::channel_id_for("default", "chat");
        (void)secretary::manager_of(*state)->save_webapp_for("default", chat);
        (void)secretary::channels_api::create_channel(*state->connectors, "default", chat);
        // Followed by a space: a longer folder name must not match.
        flag_ = "--user-data-dir=" + secretary::manager_of(*state)->profile_dir_for("default", "chat")->string() + " ";
    }
    fs::create_directories(tools);
    const fs::path wrapper = tools / "chromium";
    {
        std::ofstream script(wrapper, std::ios::trunc);
        // exec replaces the shell, so no extra process carries the profile switch that flag_ is
        // matched against. The quoted "$@" keeps arguments with spaces whole.
        script << "#!/bin/sh\nexec /usr/bin/chromium" << (::getuid() == 0 ? " --no-sandbox" : "") << " \"$@\"\n";
    }
    // A stream creates the file without execute permission.
    fs::permissions(wrapper, fs::perms::owner_all);
    browser_ = {"BROWSER_PATH", wrapper.string()};
}

// Defined here, where ScriptedServer is a complete type, as unique_ptr needs to delete it.
SecretaryApp::~SecretaryApp() = default;

std::string SecretaryApp::url(const std::string& path) const { return site_->url(path); }

bool SecretaryApp::page_loaded() const
{
    // Judged by the requests received: "/chat.html?rows=3" counts, "/chat?rows=3" does not.
    auto requests = site_->requests();
    return std::any_of(requests.begin(), requests.end(), [](const test::Received& r) {
        return r.target == "/chat" || r.target.starts_with("/chat.html");
    });
}

}  // namespace pelunox::desktop_test
