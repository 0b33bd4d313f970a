#pragma once
// Dispatch, the last step of the inbound road: the published workflows that
// listen on the channel's entry take the message first; without one, the
// channel's routing posts it into a team room, runs one workflow or gives
// it to a staff member's desk. A message nobody takes is dropped with a
// reason that says how to route it. Each call runs its hand-over to the
// end, so one channel never has two dispatches at once.
//
//   co_await inbound::dispatch({chat_runtime, engine}, message);
//
// Messages of the Secretary's filtered feeds ("secretary_...") go to the
// workflows, and through them the rooms, that listen on the feed.

#include <concepts>
#include <memory>
#include <string>
#include <utility>

#include "chat/runtime.hpp"
#include "connectors/identity.hpp"
#include "connectors/types.hpp"
#include "core/awaitable.hpp"
#include "core/handle.hpp"
#include "core/json/json.hpp"
#include "inbound/entries/handle.hpp"

namespace pelunox::workflow_engine {
class WorkflowEngine;
}

namespace pelunox::inbound {

// The trail's note of a message taken up again after a restart whose room
// post had been made before it.
inline constexpr std::string_view kPostedBeforeRestart = "posted to the team before the restart";

struct DispatchContext {
    DispatchContext(chat::ChatRuntime state, std::shared_ptr<const workflow_engine::WorkflowEngine> engine,
                    std::shared_ptr<const EntriesHandle> entries)
        : state(std::move(state)),
          engine(std::move(engine)),
          entries(std::move(entries))
    {}
    // The same with the entries handle built here from the runtime's root (a
    // runtime over a complete root).
    template <typename Runtime>
    requires std::convertible_to<const Runtime&, chat::ChatRuntime>
    DispatchContext(const Runtime& runtime, std::shared_ptr<const workflow_engine::WorkflowEngine> engine)
        : DispatchContext(runtime, std::move(engine), share_handle<EntriesHandle>(runtime.app))
    {}

    chat::ChatRuntime state;
    // Null: no workflow engine runs here (no entry workflows, no workflow
    // routes).
    std::shared_ptr<const workflow_engine::WorkflowEngine> engine;
    // The decision trail and the entry lookups (never null).
    std::shared_ptr<const EntriesHandle> entries;
};

Awaitable<void> dispatch(DispatchContext ctx, connectors::InboundMessage message);

// The variables of the message that entry workflows see.
Json entry_variables(const EntriesHandle& app, const connectors::InboundMessage& message);

// "\nMsg id: ... reply_to=\"...\" reply_date=\"...\"", or empty without a
// random id.
std::string reply_hint_line(const connectors::InboundMessage& message);

// The user message of the staff turn. Every value from outside that is
// written into a header line is kept on that line, so a sender cannot add
// header lines of their own; the message text follows after a blank line.
// The From: line carries the manager's mark "(THE BOSS …)" only when
// `from_manager` (the sender's account is the one bound by pairing); the
// words "THE BOSS" in a value from outside are lowered, so no sender can
// write the mark into the line.
std::string staff_task_text(const connectors::InboundMessage& message, const connectors::Channel& channel,
                            bool from_manager = false);

}  // namespace pelunox::inbound
