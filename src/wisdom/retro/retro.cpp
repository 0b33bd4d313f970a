/*
 * Looks back over a finished stretch of a session and files proposals for what the models find
 * worth keeping. maybe_run checks the settings and the cooldown and starts run_retro in the
 * background. That coroutine gathers the conversation and the current rules and skills, asks a
 * gate question first, and only on a yes asks for concrete edits. materialize turns these into
 * pending proposals under the store lock, and each is offered for automatic applying after the
 * lock is gone.
 */
#include "wisdom/retro/retro.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text/utf8.hpp"
#include "stores/session_store.hpp"
#include "stores/settings_store.hpp"
#include "stores/workspace_settings_store.hpp"
#include "wisdom/apply/auto_apply.hpp"
#include "wisdom/proposals.hpp"
#include "wisdom/rules_hint.hpp"

namespace pelunox::wisdom::retro {

namespace asio = boost::asio;

namespace {

constexpr size_t kConversationChars = 40'000;

std::optional<models::Session> session_of(const WisdomServices& svc, const std::string& id)
{
    return svc.sessions().lock()->get_session(id);
}

std::string last_chars(std::string_view text, size_t n)
{
    // Keeps the end of the text, counted in characters and not bytes. With a limit of 5,
    // "abcdefgh" has 8 characters, so the first 3 are skipped and "…defgh" is returned; the mark
    // comes on top of the limit.
    size_t count = utf8_char_count(text);
    if (count <= n)
        return std::string(text);
    return "…" + std::string(text.substr(utf8_prefix_bytes(text, count - n)));
}

}  // namespace

bool retro_due(const scribe::Reviews& r, const std::string& session_id, uint64_t steps)
{
    const auto& svc = *r.services;
    // Sessions of the kind "memory" are ruled out before any setting is read.
    if (auto s = session_of(svc, session_id); s && s->kind == "memory")
        return false;
    stores::WisdomSettings w = svc.settings().lock()->wisdom_settings();
    if (auto s = session_of(svc, session_id); s && !s->workspace_id.empty()) {
        auto ws = svc.workspace_settings().lock()->get(s->workspace_id);
        // Each workspace value replaces the general one only if it is set, so a workspace can
        // change the cooldown alone and inherit the rest.
        if (ws.retro_enabled)
            w.retro_enabled = *ws.retro_enabled;
        if (ws.retro_min_turns)
            w.retro_min_turns = *ws.retro_min_turns;
        if (ws.retro_cooldown_secs)
            w.retro_cooldown_secs = *ws.retro_cooldown_secs;
    }
    if (steps < w.retro_min_turns || !w.retro_enabled)
        return false;
    auto last = r.last_retro->lock();
    // With no run in this process yet, there is no cooldown to wait for.
    if (!*last)
        return true;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(r.clock->now() - **last).count();
    // The sign is tested before the cast, since a negative difference would turn into a huge
    // unsigned number and pass. With a cooldown of 600, 599 seconds are too few and 600 are
    // enough.
    return secs >= 0 && static_cast<uint64_t>(secs) >= w.retro_cooldown_secs;
}

void maybe_run(const scribe::ReviewsPtr& r, const std::string& session_id, const std::string& agent, uint64_t steps)
{
    // A null r simply means no run. The coroutine is detached, so the caller neither waits for it
    // nor learns its outcome.
    if (r && retro_due(*r, session_id, steps))
        asio::co_spawn(r->executor, run_retro(r, session_id, agent), asio::detached);
}

std::string conversation_text(const WisdomServices& svc, const std::string& session_id, size_t limit)
{
    std::string text;
    // A flag is used because text may still be empty after a first message without content, and
    // the separator is due even then.
    bool first = true;
    for (const auto& m : svc.sessions().lock()->get_messages(session_id)) {
        if (m.role != "user" && m.role != "assistant")
            continue;
        if (!first)
            text.push_back('\n');
        text += m.content;
        first = false;
    }
    return last_chars(text, limit);
}

std::string current_overview(const WisdomServices& svc, const std::string& agent)
{
    std::string out = rules_system_hint(agent);
    if (!out.empty())
        out.push_back('\n');
    out += svc.skills_for_company("default").skill_overview_text();
    // The prompts thus always receive some text, even with no rules or skills at all.
    return out.empty() ? "None" : out;
}

std::vector<std::string> materialize(WisdomStore& store, const std::vector<DistilledEdit>& edits,
                                     const std::string& agent)
{
    std::vector<std::string> ids;
    for (const auto& e : edits) {
        // Proposals are added to the store within the loop, so this also catches two similar edits
        // of the same batch.
        if (has_pending_duplicate(store, e.kind, e.intent))
            continue;
        Proposal p = build_direct_proposal(e.kind, e.intent, e.trigger, e.reason, "retro", std::nullopt);
        p.action = e.action;
        p.target = e.target;
        const std::string name = e.target.value_or("?");
        // A "create" keeps the full artifact made by the builder. The other two actions replace it
        // with an instruction naming the target, or "?" if the edit gives none.
        if (e.action == "delete")
            p.artifact = fmt::format("Delete the {} artifact named `{}`.\n\nReason: {}", e.kind, name, e.reason);
        else if (e.action == "update")
            p.artifact = fmt::format("Update the {} artifact named `{}`.\n\nNew content:\n{}\n\nReason: {}", e.kind,
                                     name, e.intent, e.reason);
        if (agent != "main")
            p.staff = agent;
        ids.push_back(p.id);
        store.proposals.push_back(std::move(p));
    }
    return ids;
}

// The parameters are taken by value because the coroutine outlives the call that started it. The
// start time is stored before the first model request, so the cooldown also applies after a run
// that the gate turns down or that fails.
asio::awaitable<void> run_retro(scribe::ReviewsPtr r, std::string session_id, std::string agent)
{
    const auto& svc = *r->services;
    *r->last_retro->lock() = r->clock->now();
    const std::string conversation = conversation_text(svc, session_id, kConversationChars);
    const std::string overview = current_overview(svc, agent);

    std::vector<llm::ChatRequestMessage> gate;
    gate.push_back(llm::ChatRequestMessage::simple("system", gate_prompt()));
    gate.push_back(llm::ChatRequestMessage::simple("user", gate_message(overview, conversation)));
    std::string gate_timeout = "gate timeout";
    auto gate_reply = co_await scribe::review_reply(*r, std::move(gate), r->limits.gate, std::move(gate_timeout));
    // A failed request and an unreadable answer both end up as an error in go, so one check
    // handles them.
    Result<bool> go = gate_reply ? parse_gate(*gate_reply) : Result<bool>(tl::unexpected(gate_reply.error()));
    if (!go) {
        log::linef("wisdom", "retro skipped: {}", go.error().to_string());
        co_return;
    }
    if (!*go)
        co_return;

    std::vector<llm::ChatRequestMessage> distill;
    distill.push_back(llm::ChatRequestMessage::simple("system", distill_prompt()));
    distill.push_back(llm::ChatRequestMessage::simple("user", distill_message(overview, conversation)));
    std::string distill_timeout = "distill timeout";
    auto distilled =
        co_await scribe::review_reply(*r, std::move(distill), r->limits.distill, std::move(distill_timeout));
    std::vector<DistilledEdit> edits;
    // A failed request leaves the list empty and ends the run just like an answer without edits.
    if (distilled)
        edits = parse_edits(*distilled);
    if (edits.empty())
        co_return;
    std::vector<std::string> filed;
    {
        // Taken only after the last co_await, so the store is not locked while a model is
        // answering.
        auto store = svc.wisdom->lock();
        filed = materialize(*store, edits, agent);
        (void)store->save(svc.data_dir);
    }
    for (const auto& id : filed)
        apply::offer_proposal(svc, id);
}

}  // namespace pelunox::wisdom::retro
