#include "secretary/send/office.hpp"

#include <map>
#include <mutex>
#include <string>

#include "app/app_state.hpp"
#include "secretary/core/keys.hpp"

namespace pelunox::secretary::send {

namespace {

struct OfficeActivity {
    std::mutex lock;
    // (data directory, app scope key) -> seconds: each application state
    // has its own window even when several share the process.
    std::map<std::pair<std::string, std::string>, std::uint64_t> stamps;
    OfficeClock clock;
};

OfficeActivity& activity()
{
    static OfficeActivity a;
    return a;
}

std::uint64_t system_seconds()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return since.count() < 0 ? 0 : std::uint64_t(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::uint64_t now_seconds()
{
    OfficeClock clock;
    {
        std::lock_guard guard(activity().lock);
        clock = activity().clock;
    }
    return clock ? clock() : system_seconds();
}

}  // namespace

void set_office_clock(OfficeClock clock)
{
    std::lock_guard guard(activity().lock);
    activity().clock = std::move(clock);
}

void mark_office_active(app::AppState& state, std::string_view company_id, std::string_view app_id)
{
    auto key = app_scope_key(company_id, app_id);
    if (!key)
        return;
    const std::uint64_t now = now_seconds();
    std::lock_guard guard(activity().lock);
    activity().stamps[{state.data_dir.string(), *key}] = now;
}

bool office_recently_active(app::AppState& state, std::string_view company_id, std::string_view app_id)
{
    if (app_id.empty())
        return false;
    auto key = app_scope_key(company_id, app_id);
    if (!key)
        return false;
    const std::uint64_t now = now_seconds();
    std::lock_guard guard(activity().lock);
    auto it = activity().stamps.find({state.data_dir.string(), *key});
    if (it == activity().stamps.end())
        return false;
    // A clock set back since the stamp counts as no time passed.
    const std::uint64_t elapsed = it->second > now ? 0 : now - it->second;
    return elapsed < kOfficeQuietSeconds;
}

}  // namespace pelunox::secretary::send
