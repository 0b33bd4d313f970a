#include "secretary/send/office.hpp"

#include <map>
#include <mutex>
#include <string>

#include "secretary/core/handle.hpp"
#include "secretary/core/keys.hpp"

namespace pelunox::secretary::send {

namespace {

// App scope key -> seconds, one table per application state (registered
// with its root).
struct OfficeActivity {
    std::mutex lock;
    std::map<std::string, std::uint64_t> stamps;
};

OfficeActivity& activity(const SecretaryHandle& state) { return *state.registered.get_or_create<OfficeActivity>(); }

// The clock tests replace is the process's, like the system clock it
// stands in for.
struct OfficeClockSlot {
    std::mutex lock;
    OfficeClock clock;
};

OfficeClockSlot& clock_slot()
{
    static OfficeClockSlot slot;
    return slot;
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
        std::lock_guard guard(clock_slot().lock);
        clock = clock_slot().clock;
    }
    return clock ? clock() : system_seconds();
}

}  // namespace

void set_office_clock(OfficeClock clock)
{
    std::lock_guard guard(clock_slot().lock);
    clock_slot().clock = std::move(clock);
}

void mark_office_active(const SecretaryHandle& state, std::string_view company_id, std::string_view app_id)
{
    auto key = app_scope_key(company_id, app_id);
    if (!key)
        return;
    const std::uint64_t now = now_seconds();
    auto& table = activity(state);
    std::lock_guard guard(table.lock);
    table.stamps[*key] = now;
}

bool office_recently_active(const SecretaryHandle& state, std::string_view company_id, std::string_view app_id)
{
    if (app_id.empty())
        return false;
    auto key = app_scope_key(company_id, app_id);
    if (!key)
        return false;
    const std::uint64_t now = now_seconds();
    auto& table = activity(state);
    std::lock_guard guard(table.lock);
    auto it = table.stamps.find(*key);
    if (it == table.stamps.end())
        return false;
    // A clock set back since the stamp counts as no time passed.
    const std::uint64_t elapsed = it->second > now ? 0 : now - it->second;
    return elapsed < kOfficeQuietSeconds;
}

}  // namespace pelunox::secretary::send
