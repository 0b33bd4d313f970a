#include "memory_extract/triggers.hpp"

#include <algorithm>
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "core/kept_heap.hpp"
#include "core/locked.hpp"
#include "core/log.hpp"
#include "memory_extract/extraction_run.hpp"
#include "stores/session_store.hpp"
#include "stores/settings_store.hpp"

namespace pelunox::memory_extract {

namespace asio = boost::asio;

namespace {

// Longest idle wait: a hundred years, well inside the clock's range.
constexpr uint64_t kMaxIdleSecs = 100ull * 365 * 24 * 3600;

asio::awaitable<void> run_and_release(ExtractionPtr x, std::string session_id, Folder folder)
{
    Result<void> r = fail("extraction ended unexpectedly");
    try {
        r = co_await run_extraction(x, session_id, folder);
    } catch (const std::exception& e) {
        r = fail(e.what());
    }
    if (!r)
        log::linef("memory", "extraction skipped for {}: {}", session_id, r.error().message());
    x->running->lock()->erase(session_id);
}

asio::awaitable<void> idle_check(ExtractionPtr x, std::string session_id, Folder folder,
                                 Clock::Duration delay)
{
    co_await x->clock->sleep(delay);
    if (current_settings(*x).auto_extract_enabled && new_message_count(*x, session_id) >= 1)
        spawn_extraction(x, session_id, folder);
}

// Where the last count of each session stopped: the messages before it
// are counted again only when the one it stopped after is no longer in its
// place (messages were taken out or the list began anew). A message's role
// never changes once stored.
struct Counted {
    size_t scanned = 0;
    std::string last_id;
    uint64_t count = 0;
};

Locked<std::map<std::string, Counted, std::less<>>>& counted_marks()
{
    static Locked<std::map<std::string, Counted, std::less<>>> marks;
    return marks;
}

}  // namespace

void forget_counted_turn_messages(std::string_view session_id)
{
    auto map = counted_marks().lock();
    if (auto it = map->find(session_id); it != map->end())
        map->erase(it);
}

size_t counted_sessions()
{
    return counted_marks().lock()->size();
}

Clock::Duration idle_delay(uint64_t secs)
{
    return std::chrono::seconds(static_cast<int64_t>(std::clamp<uint64_t>(secs, 1, kMaxIdleSecs)));
}

stores::MemorySettings current_settings(const Extraction& x)
{
    return x.services->settings().lock()->settings().memory;
}

uint64_t counted_turn_messages(std::string_view session_id, const std::vector<models::Message>& messages)
{
    constexpr size_t kKept = 4096;
    auto map = counted_marks().lock();
    auto it = map->find(session_id);
    // No messages: a session deleted since (the idle check set off by its
    // last turn counts after the deletion) or one not begun. Nothing to
    // remember, and a mark kept for it would stay for good.
    if (messages.empty()) {
        if (it != map->end())
            map->erase(it);
        return 0;
    }
    // The marks are kept from one turn to the next, apart from the turns'
    // blocks.
    KeptAllocations kept;
    Counted from;
    if (it != map->end() && it->second.scanned > 0 && it->second.scanned <= messages.size() &&
        messages[it->second.scanned - 1].id == it->second.last_id)
        from = it->second;
    for (size_t i = from.scanned; i < messages.size(); ++i)
        from.count += messages[i].role == "user" || messages[i].role == "assistant";
    from.scanned = messages.size();
    from.last_id = messages.empty() ? std::string() : messages.back().id;
    const uint64_t count = from.count;
    if (it == map->end()) {
        // Sessions come and go: the marks are a help, never a record.
        if (map->size() >= kKept)
            map->clear();
        map->emplace(std::string(session_id), std::move(from));
    } else {
        it->second = std::move(from);
    }
    return count;
}

uint64_t new_message_count(const Extraction& x, std::string_view session_id)
{
    uint64_t count = 0;
    x.services->sessions().lock()->with_messages(session_id, [&](const std::vector<models::Message>& messages) {
        count = counted_turn_messages(session_id, messages);
    });
    uint64_t seen = watermark_of(x, session_id);
    return count > seen ? count - seen : 0;
}

uint64_t watermark_of(const Extraction& x, std::string_view session_id)
{
    auto map = x.watermarks->lock();
    auto it = map->find(std::string(session_id));
    return it == map->end() ? 0 : it->second.processed;
}

void advance_watermark(const Extraction& x, std::string_view session_id, uint64_t count)
{
    auto map = x.watermarks->lock();
    KeptAllocations kept;
    auto& entry = (*map)[std::string(session_id)];
    entry.processed = std::max(entry.processed, count);
}

bool is_memory_manager_session(const Extraction& x, std::string_view session_id)
{
    auto session = x.services->sessions().lock()->get_session(session_id);
    return session && session->kind == "memory";
}

bool spawn_extraction(const ExtractionPtr& x, const std::string& session_id, const Folder& folder)
{
    if (!x->running->lock()->insert(session_id).second)
        return false;
    asio::co_spawn(x->executor, run_and_release(x, session_id, folder), asio::detached);
    return true;
}

void maybe_extract_idle(const ExtractionPtr& x, const std::string& session_id, const Folder& folder)
{
    if (is_memory_manager_session(*x, session_id))
        return;
    auto delay = idle_delay(current_settings(*x).extract_idle_secs);
    asio::co_spawn(x->executor, idle_check(x, session_id, folder, delay), asio::detached);
}

void maybe_extract_run_end(const ExtractionPtr& x, const std::string& session_id, const Folder& folder)
{
    if (is_memory_manager_session(*x, session_id))
        return;
    auto settings = current_settings(*x);
    if (!settings.auto_extract_enabled)
        return;
    uint64_t every = std::max<uint64_t>(settings.extract_every_n_turns, 1);
    if (new_message_count(*x, session_id) >= every)
        spawn_extraction(x, session_id, folder);
}

}  // namespace pelunox::memory_extract
