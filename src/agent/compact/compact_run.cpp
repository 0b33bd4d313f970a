#include "agent/compact/compact_run.hpp"

#include <memory>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "agent/agent_text.hpp"
#include "agent/compact/compact_instruction.hpp"
#include "agent/compact/compact_memory.hpp"
#include "agent/repetition_control.hpp"
#include "agent/run.hpp"
#include "agent/run_parts.hpp"
#include "core/async.hpp"
#include "core/log.hpp"
#include "core/text/unicode.hpp"
#include "events/bus.hpp"
#include "llm/call_generate.hpp"
#include "models/part_kind.hpp"
#include "services/turn_services.hpp"
#include "stores/ids.hpp"
#include "stores/session_store.hpp"

namespace pelunox::agent::compaction {

namespace asio = boost::asio;

namespace {

asio::awaitable<std::optional<std::string>> ask_model(llm::ModelEndpoint endpoint,
                                                      std::vector<llm::ChatRequestMessage> messages,
                                                      std::chrono::milliseconds limit)
{
    auto r = co_await llm::generate::generate(std::move(endpoint), std::move(messages), {},
                                              llm::generate::CallOptions{limit});
    if (!r) {
        log::linef("compaction", "summary call failed: {}", r.error().message);
        co_return std::nullopt;
    }
    co_return std::move(r->text);
}

// The summary text, or nothing when the call failed, took longer than
// `limit`, was cancelled with the turn or answered only white space.
asio::awaitable<std::optional<std::string>> summary_call(const AgentRun& run,
                                                         std::vector<llm::ChatRequestMessage> messages,
                                                         std::chrono::milliseconds limit)
{
    CancelToken stop;
    auto ex = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(ex, limit);
    timer->async_wait([stop](boost::system::error_code ec) {
        if (!ec)
            stop.cancel();
    });
    std::optional<std::optional<std::string>> out;
    {
        CancelScope relay(run.ctx.interrupt, [stop] { stop.cancel(); });
        try {
            out = co_await race_abandon(ask_model(run.call_endpoint(), std::move(messages), limit), stop);
        } catch (const std::exception& e) {
            log::linef("compaction", "summary call failed: {}", e.what());
        }
    }
    timer->cancel();
    if (!out || !*out)
        co_return std::nullopt;
    std::string_view text = unicode_trim(**out);
    if (text.empty())
        co_return std::nullopt;
    co_return std::string(text);
}

// Id of the newest user message of the session that is not queued.
std::optional<std::string> tail_start(services::TurnServices& app, const std::string& session_id)
{
    return app.sessions().lock()->with_messages(
        session_id, [](const std::vector<models::Message>& messages) -> std::optional<std::string> {
            for (auto it = messages.rbegin(); it != messages.rend(); ++it)
                if (it->role == "user" && !it->queued)
                    return it->id;
            return std::nullopt;
        });
}

}  // namespace

asio::awaitable<Outcome> summarize(AgentRun& run, services::TurnServices& app, std::chrono::milliseconds limit)
{
    // The request reads of the whole memory only its newest task (what the
    // recalled memories are searched for): that step alone is copied.
    MemorySteps newest_task;
    auto choose = [&] {
        newest_task.clear();
        return run.memory->with([&](const MemorySteps& steps) {
            auto chosen = plan(steps);
            if (chosen)
                newest_task.push_back(steps[chosen->task_index]);
            return chosen;
        });
    };
    std::optional<Plan> p = choose();
    // A memory restored without its older steps holds, before the turn's
    // task, restored steps whose text is already longer than the model is
    // shown whole: when everything before the task is summarised, the plan
    // of the whole memory is this one, with the older part's summary as the
    // previous one. Else the older steps are built and the plan made again.
    if (run.older_steps) {
        if (p && !p->in_turn && p->task_index == run.older_steps->built) {
            p->previous_summary = run.older_steps->summary;
        } else {
            run.restore_older_steps();
            p = choose();
        }
    }
    if (!p)
        co_return Outcome::nothing_to_do;
    if (run.older_steps)
        log::linef("compaction", "session {}: the steps before the newest {} are too long to summarise and are "
                   "dropped", run.ctx.session_id, p->sent.size());
    else if (p->sent.size() < p->prefix_end)
        log::linef("compaction", "session {}: {} older steps are too long to summarise and are dropped",
                   run.ctx.session_id, p->prefix_end - p->sent.size());

    std::vector<llm::ChatRequestMessage> messages = run.build_messages_parts(p->sent, newest_task);
    messages.push_back(llm::ChatRequestMessage::simple(
        "user", compaction_instruction(p->previous_summary ? std::optional<std::string_view>(*p->previous_summary)
                                                           : std::nullopt)));

    std::optional<std::string> summary = co_await summary_call(run, std::move(messages), limit);
    if (!summary)
        co_return Outcome::failed;

    std::optional<Applied> applied =
        run.memory->with([&](MemorySteps& steps) { return apply(steps, *p, *summary); });
    if (!applied)
        co_return Outcome::failed;
    // The summary replaces the older steps too.
    run.older_steps.reset();

    persist_compaction_part(run, app, *summary, tail_start(app, run.ctx.session_id), applied->summarized_steps, true);
    if (run.ctx.last_input_tokens)
        run.ctx.last_input_tokens->store(0);
    co_return Outcome::compacted;
}

Json persist_compaction_part(const AgentRun& run, services::TurnServices& app, const std::string& summary,
                             const std::optional<std::string>& tail_start_id,
                             const std::vector<uint64_t>& summarized_steps, bool auto_flag)
{
    Json part = Json::object();
    part["type"] = models::to_string(models::PartKind::Compaction);
    part["id"] = "compaction-c" + stores::new_id();
    part["auto"] = auto_flag;
    part["summary"] = summary;
    if (tail_start_id)
        part["tail_start_id"] = *tail_start_id;
    if (!summarized_steps.empty())
        part["summarized_steps"] = summarized_steps;
    part = tag_part(std::move(part), run.ctx.agent_name);

    const std::string& sid = run.ctx.session_id;
    const std::string& mid = run.ctx.message_id;
    {
        auto store = app.sessions().lock();
        if (auto message = store->get_message(sid, mid)) {
            std::vector<Json> parts = std::move(message->parts);
            parts.push_back(part);
            if (auto r = store->update_message(sid, mid, {{"parts", Json(std::move(parts))}}); !r)
                log::linef("compaction", "session {}: {}", sid, r.error().to_string());
        }
    }
    events::emit_message_part(app.events, sid, mid, part);
    Json payload = Json::object();
    payload["id"] = sid;
    payload["message_id"] = mid;
    payload["auto"] = auto_flag;
    events::emit(app.events, sid, "session.compacted", std::move(payload));
    return part;
}

}  // namespace pelunox::agent::compaction
