#pragma once
// The office quiet window: while the page driver runs one of an app's
// trained actions, what the app shows comes from the Secretary's own hands,
// so the inbound router drops the app's messages for 75 seconds after the
// driver last started such an action. The stamps live in memory, one per
// app scope key, in a table each application state keeps for itself.
//
//   send::mark_office_active(state, company, app);        // the driver starts an action
//   if (send::office_recently_active(state, company, app)) // the router: drop
//       ...

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "secretary/core/handle.hpp"

namespace pelunox::secretary::send {

inline constexpr std::uint64_t kOfficeQuietSeconds = 75;

void mark_office_active(const SecretaryHandle& state, std::string_view company_id, std::string_view app_id);
bool office_recently_active(const SecretaryHandle& state, std::string_view company_id, std::string_view app_id);

// Whole seconds since the UNIX epoch (0 before it).
using OfficeClock = std::function<std::uint64_t()>;

// One application's stamps (a registered state of its root) and the clock
// they are taken and judged by: the system clock unless a test sets its own
// on the application it built.
struct OfficeActivity {
    // An empty function restores the system clock.
    void set_clock(OfficeClock given);
    std::uint64_t now_seconds();

    std::mutex lock;
    std::map<std::string, std::uint64_t> stamps;
    OfficeClock clock;
};

OfficeActivity& office_activity(const SecretaryHandle& state);

}  // namespace pelunox::secretary::send
