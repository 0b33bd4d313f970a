/*
 * Removes weak and expired memories folder by folder, at once and then at a steady period. An
 * endless coroutine calls the tick, the tick copies the settings and calls the pass, and the pass
 * opens one service per folder. The number removed travels back up, and the tick alone turns it
 * into a report.
 */
#include "memory/daily_upkeep.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "memory/scopes.hpp"
#include "memory_report/memory_report.hpp"
#include "stores/settings_store.hpp"

namespace pelunox::memory {

namespace asio = boost::asio;

size_t upkeep_pass(const std::filesystem::path& data_dir, const UpkeepSettings& settings, const Clock& clock)
{
    size_t removed = 0;
    for (const auto& folder : memory_roots(data_dir)) {
        // Each folder has its own service, so the minimum to keep is handed over per folder and
        // not for the installation as a whole.
        MemoryService service({folder}, clock);
        if (settings.consolidate)
            removed += service.hygiene_prune();
        // Zero days turns expiry off; it does not mean that everything has expired.
        if (settings.retention_days != 0)
            removed += service.clean_expired(settings.retention_days, settings.retention_min_keep);
    }
    return removed;
}

size_t upkeep_tick(const std::filesystem::path& data_dir, Locked<stores::SettingsStore>& settings,
                   events::EventBus& bus, const Clock& clock)
{
    UpkeepSettings s;
    {
        // `m` refers into the store, so the values must be copied out before this block ends and
        // gives up the lock. The file work then runs without holding it.
        auto store = settings.lock();
        const auto& m = store->settings().memory;
        s = {m.retention_days, m.retention_min_keep_l1, m.consolidate_enabled};
    }
    size_t removed = upkeep_pass(data_dir, s, clock);
    if (removed > 0) {
        auto report = memory_report::MemoryChangeReport::make("maintenance", std::nullopt);
        report.pruned = removed;
        memory_report::record(data_dir, bus, report);
    }
    return removed;
}

void spawn_daily_maintenance(const asio::any_io_executor& ex, std::filesystem::path data_dir,
                             Locked<stores::SettingsStore>& settings, events::EventBus& bus, Clock clock,
                             std::chrono::steady_clock::duration period)
{
    // The lambda captures nothing and takes all it needs as parameters: those live in the
    // coroutine frame, while captures would die with the lambda object when the enclosing function
    // returns.
    auto task = [](std::filesystem::path dir, Locked<stores::SettingsStore>& store, events::EventBus& events,
                   Clock now, std::chrono::steady_clock::duration every) -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        // Due times are counted from the previous due time, not from the end of a tick. A tick due
        // at noon that takes five minutes leaves the next one at noon.
        auto next = std::chrono::steady_clock::now();
        for (;;) {
            upkeep_tick(dir, store, events, now);
            // A machine that slept through ticks runs once on waking and
            // keeps the period from then on.
            next = std::max(next + every, std::chrono::steady_clock::now());
            timer.expires_at(next);
            co_await timer.async_wait(asio::use_awaitable);
        }
    };
    asio::co_spawn(ex, task(std::move(data_dir), settings, bus, std::move(clock), period), asio::detached);
}

}  // namespace pelunox::memory
