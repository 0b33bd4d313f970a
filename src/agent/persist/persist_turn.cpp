#include "agent/persist/persist_turn.hpp"

#include <algorithm>
#include <iterator>
#include <map>

#include "agent/compact/compact_run.hpp"
#include "agent/persist/persist_blocks.hpp"
#include "agent/persist/persist_parts.hpp"
#include "agent/persist/usage_record.hpp"
#include "core/log.hpp"
#include "events/bus.hpp"
#include "services/turn_services.hpp"
#include "stores/session_store.hpp"

namespace pelunox::agent {

namespace asio = boost::asio;

namespace {

// After a compaction attempt whose model call gave nothing usable, the next
// triggers of the same turn are let pass: 2 after the first failure, then
// 4, 8 and at most 16, so a turn near its window does not wait for a
// failing summary at every step.
constexpr uint32_t kMaxSkippedTriggers = 16;

struct Backoff {
    uint32_t failures = 0;
    uint32_t skip = 0;
};

class StoreTurnPersistence final : public TurnPersistence {
public:
    StoreTurnPersistence(std::shared_ptr<services::TurnServices> app, TurnPersistenceOptions options)
        : app_(std::move(app)), options_(options)
    {
    }

    asio::awaitable<void> persist_parts(const AgentRun& run, std::vector<Json> parts, std::string content) override
    {
        std::vector<Json> stamped;
        stamped.reserve(parts.size());
        for (Json& p : parts)
            stamped.push_back(tag_part(std::move(p), run.ctx.agent_name, run.ctx.services.get()));

        const std::string& sid = run.ctx.session_id;
        const std::string& mid = run.ctx.message_id;
        // The usage so far goes into the same write: the usage record that
        // follows a step's parts then finds nothing left to write.
        stores::SessionPatch usage = usage_patch(run.ctx.config.provider_id, run.ctx.config.model, run.usage_totals);
        {
            // The write ends this hold of the store: other turns' writes go
            // to the disk beside it.
            stores::SessionStore::WritesBeside beside;
            auto store = app_->sessions().lock();
            if (run.finishing && options_.hold_final_writes)
                if (auto r = store->hold(sid); !r)
                    log::linef("persist", "session {}: {}", sid, r.error().to_string());
            std::optional<models::Message> message = store->get_message(sid, mid);
            std::vector<Json> merged = message ? merge_parts(message->parts, stamped) : std::vector<Json>{};
            stores::SessionStore::Patch patch = {{"content", content}, {"parts", Json(std::move(merged))}};
            std::move(usage.begin(), usage.end(), std::back_inserter(patch));
            if (auto r = store->update_message_cost(sid, mid, patch); !r)
                log::linef("persist", "session {}: {}", sid, r.error().to_string());
        }

        for (const Json& p : stamped)
            if (is_announced_part(p))
                events::emit_message_part(app_->events, sid, mid, p);
        if (!content.empty())
            events::emit_message_update(app_->events, sid, mid, content);
        co_return;
    }

    asio::awaitable<void> persist_message_usage(const AgentRun& run, models::LlmUsage totals) override
    {
        record_message_usage(*app_, run.ctx.session_id, run.ctx.message_id, run.ctx.config.provider_id,
                             run.ctx.config.model, totals);
        co_return;
    }

    asio::awaitable<void> persist_provider_blocks(const AgentRun& run, std::vector<Json> blocks) override
    {
        Json part = tag_part(web_search_part(blocks), run.ctx.agent_name, run.ctx.services.get());
        run.memory->with([&](MemorySteps& steps) {
            steps.emplace_back(MemoryStep::ProviderBlocks{0, std::move(blocks)});
        });
        events::emit_message_part(app_->events, run.ctx.session_id, run.ctx.message_id, std::move(part));
        co_return;
    }

    asio::awaitable<void> summarize_memory(AgentRun& run) override
    {
        const std::string key = run.ctx.session_id + "\n" + run.ctx.message_id;
        bool skip = backoff_.with([&](auto& map) {
            auto it = map.find(key);
            if (it == map.end() || it->second.skip == 0)
                return false;
            --it->second.skip;
            return true;
        });
        if (skip)
            co_return;

        compaction::Outcome outcome = co_await compaction::summarize(run, *app_, options_.compaction_timeout);
        backoff_.with([&](auto& map) {
            if (outcome != compaction::Outcome::failed) {
                map.erase(key);
                return;
            }
            Backoff& b = map[key];
            b.failures = std::min<uint32_t>(b.failures + 1, 8);
            b.skip = std::min<uint32_t>(1u << b.failures, kMaxSkippedTriggers);
        });
    }

private:
    std::shared_ptr<services::TurnServices> app_;
    TurnPersistenceOptions options_;
    // Session id + "\n" + message id -> back-off of that turn's compaction.
    Locked<std::map<std::string, Backoff>> backoff_;
};

}  // namespace

std::shared_ptr<TurnPersistence> make_turn_persistence(std::shared_ptr<services::TurnServices> app,
                                                       TurnPersistenceOptions options)
{
    return std::make_shared<StoreTurnPersistence>(std::move(app), options);
}

}  // namespace pelunox::agent
