#pragma once
// EntriesHandle: what the input entries and the decision trail reach of the
// application: the data directory (the published workflows), the event bus,
// the connector manager (the channels), the session store, the decision
// trail, the root's registered states (where the Secretary's lookup slot
// lives) and the skills catalogue of a company. A call that reads through it
// for its own length can be given the root itself; the inbound road keeps
// one (InboundHandle::entries). An announcement of a recorded decision goes
// out later, from a task of its own, and only while `root_alive` still
// locks: a handle built from a bare reference records but announces nothing,
// so the road and the shared-pointer overloads give theirs a weak reference
// to the root.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "connectors/forward.hpp"
#include "core/handle.hpp"
#include "core/locked.hpp"
#include "core/registered_states.hpp"
#include "events/forward.hpp"
#include "input_rules/forward.hpp"
#include "skills/skill_manager.hpp"
#include "stores/forward.hpp"
#include "workflows/forward.hpp"

namespace pelunox::inbound {

// A root, or a wider handle, that offers what the entries handle reads.
template <typename Root>
concept EntriesRoot = requires(Root& root, std::string_view company)
{
    root.data_dir;
    root.workflow_caches;
    root.events;
    root.connectors;
    root.decision_trail;
    root.registered;
    root.skills_for_company(company);
};

struct EntriesHandle {
    template <OtherThan<EntriesHandle> Root>
    requires EntriesRoot<Root> EntriesHandle(Root& root)
        : data_dir(root.data_dir),
          workflow_caches(root.workflow_caches),
          events(root.events),
          connectors(root.connectors),
          decision_trail(root.decision_trail),
          registered(root.registered),
          skills_for_company([&root](std::string_view company) { return root.skills_for_company(company); }),
          sessions_(root.sessions())
    {}

    Locked<stores::SessionStore>& sessions() const { return sessions_; }

    std::filesystem::path data_dir;
    // The application's caches of its workflow folders (the published
    // workflows the entries list).
    std::shared_ptr<workflows::WorkflowCaches> workflow_caches;
    events::EventBus& events;
    std::shared_ptr<connectors::ConnectorManager> connectors;
    std::shared_ptr<input_rules::DecisionTrail> decision_trail;
    const RegisteredStates& registered;
    // The catalogue of a company (the root's skills_for_company).
    std::function<skills::SkillManager(std::string_view company_id)> skills_for_company;
    // The root while it lives (set by share_handle, watch_handle and the
    // inbound road); a decision is announced only while it locks.
    std::weak_ptr<const void> root_alive;

private:
    Locked<stores::SessionStore>& sessions_;
};

}  // namespace pelunox::inbound
