#pragma once
// The state a web-app watcher keeps across its cycles, and the marks that
// tell which messages it has published.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "secretary/core/records.hpp"
#include "secretary/watch/fragments.hpp"

namespace pelunox::secretary::daemon {

// What a watcher keeps across its cycles, and the flags of the cycle in
// progress (reset at the start of every cycle).
struct WatcherState {
    std::string company;
    std::string app_id;
    WebApp start_app;  // its auth decides whether the sign-in watch runs
    WebAppProfile profile;            // its home_url is where the watcher navigates
    std::vector<std::int64_t> marks;  // marks of published messages, oldest first
    LastRows last_rows;               // inbox row id -> (last text, its timestamp)
    std::uint64_t cycles_since_navigation = 30;  // 30 makes the first cycle navigate
    std::chrono::steady_clock::time_point last_reload = std::chrono::steady_clock::now();
    std::uint32_t login_strikes = 0;
    bool marks_dirty = false;  // also set when the record must be written for another reason
    bool navigated_this_cycle = false;
    // The app's conversations have not been listed yet: a newly connected
    // app, which has no seen record. The first inbox scan that lists any
    // takes what is already there as seen; only what comes after it is
    // published. Scans that list none (a page still drawing its chat list)
    // are counted: after kEmptyListings of them the inbox is taken as empty.
    bool inbox_unseen = true;
    std::uint32_t empty_listings = 0;
};

inline constexpr std::uint32_t kEmptyListings = 3;

// The mark of a text: 0, then for every byte of its UTF-8 form times 31
// plus the byte, wrapping around ("abc" gives 96354).
std::int64_t message_mark(std::string_view text);

}  // namespace pelunox::secretary::daemon
