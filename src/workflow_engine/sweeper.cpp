#include "workflow_engine/sweeper.hpp"

#include <boost/asio/detached.hpp>

#include "workflow_engine/run_loop.hpp"
#include "workflows/caches.hpp"
#include "workflows/waits.hpp"

namespace pelunox::workflow_engine {

namespace waits = workflows::waits;

asio::awaitable<std::size_t> sweep_once(const EngineServices& services)
{
    const auto now = services.clock->wall();
    std::size_t continued = 0;
    // Only the deadlines are needed to choose; the continuation reads the
    // whole record when it claims it.
    for (const auto& rec : waits::list_probes(services.data_dir(), services.app->workflow_caches->waiting)) {
        if (!waits::is_expired(rec.deadline_iso, now))
            continue;
        std::string route = rec.wait_kind == "wait.delay" ? "done" : "timeout";
        // The deadline pins the wait this sweep saw: a run that has paused
        // again since is not continued on the old wait's timeout.
        auto outcome = co_await resume_waiting_run(services, rec.run_id, route, {}, rec.deadline_iso);
        if (outcome == ResumeOutcome::Walked)
            ++continued;
    }
    co_return continued;
}

asio::awaitable<void> run_sweeper(EngineServices services)
{
    while (true) {
        co_await services.clock->sleep(std::chrono::seconds(15));
        co_await sweep_once(services);
    }
}

std::map<std::string, Json> reply_variables(const std::string& channel, const Json& message)
{
    auto text_of = [&](const char* key) {
        if (message.is_object())
            if (auto it = message.find(key); it != message.end() && it->is_string())
                return it->get<std::string>();
        return std::string();
    };
    std::map<std::string, Json> vars;
    std::string text = text_of("text"), peer = text_of("peer");
    vars["reply_text"] = text;
    vars["reply_peer"] = peer;
    vars["reply_channel"] = channel;
    vars["text"] = text;
    vars["peer"] = peer;
    vars["channel"] = channel;
    auto raw = [&](const char* key) -> const Json* {
        if (!message.is_object())
            return nullptr;
        auto it = message.find(key);
        return it == message.end() || it->is_null() ? nullptr : &*it;
    };
    if (const Json* title = raw("peer_title")) {
        vars["peer_title"] = *title;
        vars["reply_peer_title"] = *title;
    }
    if (const Json* uid = raw("sender_uid"))
        vars["sender_uid"] = *uid;
    if (const Json* label = raw("sender_label"))
        vars["sender_label"] = *label;
    return vars;
}

asio::awaitable<void> resume_for_records(EngineServices services, std::string channel,
                                         std::vector<models::WaitingRecord> records, Json message)
{
    for (const auto& rec : records) {
        if (waits::is_expired(rec.deadline_iso, services.clock->wall()))
            continue;  // the sweeper continues it on its time route
        co_await resume_waiting_run(services, rec.run_id, "reply", reply_variables(channel, message),
                                    rec.deadline_iso);
    }
}

void spawn_resume_for_records(const EngineServices& services, std::string channel,
                              std::vector<models::WaitingRecord> records, Json message)
{
    if (records.empty())
        return;
    asio::co_spawn(services.executor,
                   resume_for_records(services, std::move(channel), std::move(records), std::move(message)),
                   asio::detached);
}

}  // namespace pelunox::workflow_engine
