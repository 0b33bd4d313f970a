#pragma once
// The part of a watcher cycle that turns what happens in the app page into
// inbound channel messages: the page observer's change events, a live
// pairing code, the model's reading of the changes and the inbox adapter's
// conversation list. Every published message carries a mark so that it is
// published once, also across restarts.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser-automation/src/backend/cdp_backend.hpp"
#include "connectors/identity.hpp"
#include "connectors/types.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/core/records.hpp"
#include "secretary/watch/cycle.hpp"
#include "secretary/watch/fragments.hpp"
#include "skills/skill.hpp"

namespace pelunox::secretary {

namespace drive {

using browser_automation::backend::CdpBackend;

// The model's reading of a cycle's fragments.
struct EventVerdict {
    bool incoming = false;
    std::string peer;
    std::string text;
    std::string name;
};

// Asks the Secretary's model whether the fragments hold a new incoming
// message of the app. Errors are texts (model failure, unparsable answer).
Awaitable<Result<EventVerdict>> llm_interpret_events(SecretaryHandle state, std::string_view app_id,
                                                     const std::vector<DiffFragment>& fragments);

// The user message of that call: the instructions and the fragments'
// renders joined by "\n---\n".
std::string event_prompt(std::string_view app_id, const std::vector<DiffFragment>& fragments);

// The model's answer, with or without a code fence around it. All four
// members are required with their JSON types; a bare {"incoming": false}
// does not read.
Result<EventVerdict> parse_event_verdict(std::string_view answer);

// The display name of a model message: the verdict's name, trimmed; without
// one the peer itself, unless it is a phone number or an "@" handle, which
// say nothing a reader would call a name.
std::string verdict_title(std::string_view name, std::string_view peer);

}  // namespace drive

namespace daemon {

using browser_automation::backend::CdpBackend;

// The script that takes the page observer's list and leaves an empty one.
inline constexpr std::string_view kDrainScript =
    "\n(function(){const e=window.__pnEvts||[];window.__pnEvts=[];return JSON.stringify(e);})()\n";

// The cycle's fragments from the drained list. The list holds change events
// themselves, or entries whose "x" holds a list of them; items that are not
// objects are skipped. Own messages, the Secretary's own account
// (`self_peer`), useless changes and a change that renders as the one
// before it are left out.
std::vector<drive::DiffFragment> fragments_from_events(const Json& drained, std::string_view self_peer);

// The mark of a published message: the conversation (row id or peer), the
// message's time as the app shows it (empty when unknown) and its text, so
// the same short reply from two senders, or at two times, is two messages.
std::int64_t publish_mark(std::string_view conversation, std::string_view time, std::string_view text);

// The three kinds of published message, as they go out on the inbound bus.
// A pairing message: the code, sent by the fragment that carries it, whose
// identity is `peer`.
connectors::InboundMessage pairing_message(const connectors::Channel& channel, std::string_view app_id,
                                           const drive::DiffFragment& carrier, std::string_view peer,
                                           std::string_view code);
// A message the model read from the fragments; `row_id` is the one sender
// id the fragments name, or empty.
connectors::InboundMessage model_message(const connectors::Channel& channel, std::string_view app_id,
                                         std::string_view row_id, std::string_view peer, std::string_view title,
                                         std::string_view text, std::int64_t mark);
// The last message of an inbox conversation.
connectors::InboundMessage inbox_message(const connectors::Channel& channel, std::string_view app_id,
                                         std::string_view row_id, std::string_view last, std::string_view name,
                                         std::int64_t mark);

// Detection and publishing of one watcher cycle, on the app as read in this
// cycle and its learned skill (if any). Changes the watcher's marks, last
// rows and dirty flag; never fails.
Awaitable<void> detect_inbound(SharedSecretary state, std::shared_ptr<CdpBackend> browser, const WebApp& app,
                               const std::optional<skills::Skill>& skill, const connectors::Channel& channel,
                               WatcherState& watcher);

}  // namespace daemon

}  // namespace pelunox::secretary
