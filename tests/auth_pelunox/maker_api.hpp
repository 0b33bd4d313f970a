#pragma once
// The whole API on a test server with the maker's service faked on
// 127.0.0.1: the chat side's background tasks (the sign-in's follow-up, the
// profile backfill) run on a thread of their own, the browser is a script
// that records the address it was asked to open, and notifications are
// recorded instead of shown.

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>

#include "api/api_fixture.hpp"
#include "api/pelunox_routes.hpp"
#include "auth_pelunox/account.hpp"
#include "stores/provider_store.hpp"
#include "support/fake_maker.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::test {

struct MakerApi : RoutedApi {
    FakeMaker maker;
    ScopedEnv service{"PELUNOX_MAKER_URL", maker.base()};
    ScopedEnv site{"PELUNOX_MAKER_SITE_URL", maker.base()};
    TempDir browser_dir;
    ScopedEnv browser{"BROWSER", (browser_dir.path() / "browser").string()};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{state_io.get_executor()};
    std::thread background{[this] { state_io.run(); }};
    std::mutex notes_mu;
    std::vector<std::pair<std::string, std::string>> notes;

    // `adjust` changes the router (a test route) before the server starts.
    explicit MakerApi(const std::function<void(api::Router&)>& adjust = nullptr) : RoutedApi(adjust)
    {
        write_text(browser_dir.path() / "browser",
                   "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (browser_dir.path() / "opened").string() + "'\n");
        ::chmod((browser_dir.path() / "browser").c_str(), 0755);
        app->pelunox_logins.set_notifier([this](std::string title, std::string body) {
            std::lock_guard lock(notes_mu);
            notes.emplace_back(std::move(title), std::move(body));
        });
    }
    ~MakerApi()
    {
        work.reset();
        state_io.stop();
        background.join();
    }

    // The script standing in for the browser.
    std::string browser_program() const { return (browser_dir.path() / "browser").string(); }

    // The addresses the browser was asked to open, waiting for `n` of them.
    std::vector<std::string> opened(size_t n = 1)
    {
        std::vector<std::string> lines;
        for (int i = 0; i < 500; ++i) {
            lines.clear();
            std::string text = read_text(browser_dir.path() / "opened");
            for (size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
                lines.push_back(text.substr(start, nl - start));
            if (lines.size() >= n)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return lines;
    }

    // Waits until `pred` holds (about 10 s at most).
    template <typename P>
    bool eventually(P pred)
    {
        for (int i = 0; i < 1000; ++i) {
            if (pred())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return pred();
    }

    std::vector<std::pair<std::string, std::string>> notifications()
    {
        std::lock_guard lock(notes_mu);
        return notes;
    }

    auth_pelunox::PelunoxAuth account() const { return auth_pelunox::load_auth(dir.path); }
    void sign_in(const std::string& json = R"({"api_token": "tok-stored"})") const
    {
        write_text(dir.path / "config" / "auth.json", json);
    }
    std::vector<models::Provider> providers() const { return app->providers().lock()->list_providers(); }
    std::optional<models::Provider> provider_named(const std::string& name) const
    {
        for (auto& p : providers())
            if (p.name == name)
                return p;
        return std::nullopt;
    }
};

// A GET of an absolute http://127.0.0.1:<port>/... address.
inline HttpResult get_url(const std::string& url)
{
    const std::string prefix = "http://127.0.0.1:";
    auto slash = url.find('/', prefix.size());
    auto port = static_cast<unsigned short>(std::stoi(url.substr(prefix.size(), slash - prefix.size())));
    return http_call(port, "GET", url.substr(slash));
}

}  // namespace pelunox::test
