/*
 * Files one lesson as a pending proposal and answers with a sentence on what became of it. Blank
 * input and disabled wisdom end the call before the store is touched. The duplicate test, the
 * insert and the save then share one store lock, so two equal lessons cannot slip in side by side,
 * and the proposal is offered for automatic applying only once that lock is released.
 */
#include "wisdom/apply/lesson.hpp"

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "stores/settings_store.hpp"
#include "wisdom/apply/auto_apply.hpp"
#include "wisdom/proposals.hpp"
#include "wisdom/wisdom_store.hpp"

namespace pelunox::wisdom::apply {

std::string learn_lesson(const WisdomServices& svc, std::string_view agent, const Lesson& lesson)
{
    const std::string kind = lesson.kind == "skill" ? "skill" : "rule";
    const std::string intent(unicode_trim(lesson.intent));
    const std::string reason(unicode_trim(lesson.reason));
    if (intent.empty() || reason.empty())
        return "learn_lesson needs a non-empty 'intent' and 'reason'.";
    if (!svc.settings().lock()->wisdom_settings().enabled)
        return "Wisdom is disabled; no proposal was created.";
    std::optional<std::string> staff;
    if (agent != "main")
        staff = std::string(agent);

    std::string id;
    {
        auto store = svc.wisdom->lock();
        if (has_pending_duplicate(*store, kind, intent))
            return "A pending proposal with the same intent already exists — nothing added.";
        Proposal p = build_direct_proposal(kind, intent, lesson.trigger, lesson.reason, "agent", staff);
        // The builder puts the reason only into the evidence excerpt, so it is added to the
        // artifact text here.
        p.artifact = fmt::format("{}\n\nReason: {}", p.artifact, reason);
        // Copied before the move below, which leaves p's strings unspecified; offer_proposal needs
        // the id later.
        id = p.id;
        store->proposals.push_back(std::move(p));
        (void)store->save(svc.data_dir);
    }
    if (offer_proposal(svc, id))
        return "Lesson applied automatically (logged in the Review history; revertable).";
    return "Lesson proposed (pending in the Review tab).";
}

}  // namespace pelunox::wisdom::apply
