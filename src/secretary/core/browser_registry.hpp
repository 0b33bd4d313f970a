#pragma once
// The Secretary's open app browsers: browser key -> the app's DevTools
// engine, and the set of keys whose browser runs headless. Each behind its
// own mutex, held for one lookup, insertion or removal, never across a wait;
// and the opener lock of each key.

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/async.hpp"
#include "core/awaitable.hpp"

#include "browser-automation/src/backend/cdp_backend.hpp"

namespace pelunox::secretary {

using browser_automation::backend::CdpBackend;

class BrowserRegistry {
public:
    std::shared_ptr<CdpBackend> get(const std::string& key) const;
    // Registers the browser under the key, replacing (not closing) one there.
    void put(const std::string& key, std::shared_ptr<CdpBackend> browser);
    // Takes the browser out of the registry.
    std::shared_ptr<CdpBackend> take(const std::string& key);
    // Takes every browser out and forgets the headless marks (shutdown).
    std::vector<std::pair<std::string, std::shared_ptr<CdpBackend>>> take_all();
    std::vector<std::string> keys() const;

    bool is_headless(const std::string& key) const;
    void mark_headless(const std::string& key);
    void unmark_headless(const std::string& key);

    // One opener or closer at a time per browser key, so one profile folder
    // never gets two browsers, nor a launch while its browser is still
    // closing. A key's mutex lives as long as the registry.
    AsyncMutex& key_lock(const std::string& key);

private:
    std::mutex locks_mu_;
    std::unordered_map<std::string, std::unique_ptr<AsyncMutex>> locks_;
    mutable std::mutex registry_mu_;
    std::unordered_map<std::string, std::shared_ptr<CdpBackend>> registry_;
    mutable std::mutex headless_mu_;
    std::unordered_set<std::string> headless_;
};

// Asks the browser to close ("Browser.close" on the browser's connection,
// at most 4 s, whatever the outcome), waits 1.5 s, gives a browser that was
// asked up to 8.5 s more to end by itself (it may still be writing its
// profile), and closes the engine (its session, and what is left of the
// browser process tree it started).
Awaitable<void> graceful_close(std::shared_ptr<CdpBackend> browser);

}  // namespace pelunox::secretary
