#pragma once
// Shared by the updater tests: running a coroutine to its end, an App that
// records its window events, browser openings and restarts, and the maker's
// address pointed at a scripted server.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <memory>
#include <mutex>
#include <vector>

#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"
#include "updater/app.hpp"

namespace pelunox::updater::testing {

template <typename T>
T run(boost::asio::awaitable<T> work)
{
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
    io.run();
    return done.get();
}

struct Recorder {
    std::mutex mu;
    std::vector<std::pair<std::string, Json>> events;
    std::vector<std::string> opened;
    int restarts = 0;
};

inline App recording_app(const std::shared_ptr<Recorder>& rec, const std::filesystem::path& folder,
                         std::string version = "1.4.0")
{
    App app;
    app.version = std::move(version);
    app.data_folder = folder;
    app.emit = [rec](std::string_view name, const Json& payload) {
        std::lock_guard lock(rec->mu);
        rec->events.emplace_back(std::string(name), payload);
    };
    app.open_url = [rec](const std::string& url) -> Result<void> {
        rec->opened.push_back(url);
        return {};
    };
    app.restart = [rec] { ++rec->restarts; };
    return app;
}

// The maker's service at the scripted server for the test's scope.
struct MakerAt {
    test::ScopedEnv url;
    explicit MakerAt(const test::ScriptedServer& server) : url("PELUNOX_MAKER_URL", server.url()) {}
};

}  // namespace pelunox::updater::testing
