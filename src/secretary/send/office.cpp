#include "secretary/send/office.hpp"

#include <map>
#include <mutex>
#include <string>

#include "secretary/core/handle.hpp"
#include "secretary/core/keys.hpp"

namespace pelunox::secretary::send {

namespace {

std::uint64_t system_seconds()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return since.count() < 0 ? 0 : std::uint64_t(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace

void OfficeActivity::set_clock(OfficeClock given)
{
    std::lock_guard guard(lock);
    clock = std::move(given);
}

std::uint64_t OfficeActivity::now_seconds()
{
    OfficeClock current;
    {
        std::lock_guard guard(lock);
        current = clock;
    }
    return current ? current() : system_seconds();
}

OfficeActivity& office_activity(const SecretaryHandle& state)
{
    return *state.registered.get_or_create<OfficeActivity>();
}

void mark_office_active(const SecretaryHandle& state, std::string_view company_id, std::string_view app_id)
{
    auto key = app_scope_key(company_id, app_id);
    if (!key)
        return;
    auto& table = office_activity(state);
    const std::uint64_t now = table.now_seconds();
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
    auto& table = office_activity(state);
    const std::uint64_t now = table.now_seconds();
    std::lock_guard guard(table.lock);
    auto it = table.stamps.find(*key);
    if (it == table.stamps.end())
        return false;
    // A clock set back since the stamp counts as no time passed.
    const std::uint64_t elapsed = it->second > now ? 0 : now - it->second;
    return elapsed < kOfficeQuietSeconds;
}

}  // namespace pelunox::secretary::send
