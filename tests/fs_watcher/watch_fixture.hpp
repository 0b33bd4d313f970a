#pragma once
// A watched temporary folder: an event bus with a listener of the global
// channel, and waiting for the next "fs.changed" event.

#include <chrono>
#include <optional>
#include <thread>

#include "core/json/json.hpp"
#include "events/bus.hpp"
#include "fs_watcher/fs_watcher.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::fs_watcher::test {

struct WatchFixture {
    pelunox::test::TempDir dir;
    events::EventBus bus;
    events::Receiver rx = events::subscribe_global(bus);
    FsWatcher watcher{bus};

    // The data of the next "fs.changed" event, or none within the time.
    std::optional<Json> next_change(std::chrono::milliseconds within = std::chrono::seconds(5))
    {
        auto end = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < end) {
            while (auto e = rx.try_next())
                if (e->type == "fs.changed")
                    return e->data;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }

    // The records of changes until the folder has been quiet for a while:
    // the first change may come late on a busy machine, the ones after it
    // follow within the quiet time.
    Json changes_until_quiet()
    {
        Json all = Json::array();
        for (auto within = std::chrono::milliseconds(10000); auto change = next_change(within);
             within = std::chrono::milliseconds(900))
            for (auto& r : (*change)["events"])
                all.push_back(r);
        return all;
    }

    // "new" when a watcher was installed, "counted" when the root was
    // watched already, else the error text.
    std::string watch(const std::filesystem::path& path)
    {
        auto r = watcher.watch(path);
        return r ? (*r ? "new" : "counted") : r.error().message();
    }

    std::string at(const std::string& rel) const { return (dir.path() / rel).string(); }
};

// Whether the records hold one of the kind naming the path.
inline bool has_record(const Json& records, const std::string& kind, const std::string& path)
{
    for (const auto& r : records)
        if (r["kind"] == kind)
            for (const auto& p : r["paths"])
                if (p == path)
                    return true;
    return false;
}

}  // namespace pelunox::fs_watcher::test
