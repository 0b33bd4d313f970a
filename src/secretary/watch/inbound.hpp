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

#include <boost/asio/awaitable.hpp>

#include "app/forward.hpp"
#include "browser-automation/src/backend/cdp_backend.hpp"
#include "connectors/types.hpp"
#include "core/error.hpp"
#include "secretary/core/records.hpp"
#include "secretary/watch/fragments.hpp"
#include "secretary/watch/cycle.hpp"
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
boost::asio::awaitable<Result<EventVerdict>> llm_interpret_events(app::AppState& state, std::string_view app_id,
                                                                  const std::vector<DiffFragment>& fragments);

}  // namespace drive

namespace daemon {

using browser_automation::backend::CdpBackend;

// Detection and publishing of one watcher cycle, on the app as read in this
// cycle and its learned skill (if any). Changes the watcher's marks, last
// rows and dirty flag; never fails.
boost::asio::awaitable<void> detect_inbound(std::shared_ptr<app::AppState> state, std::shared_ptr<CdpBackend> browser,
                                            const WebApp& app, const std::optional<skills::Skill>& skill,
                                            const connectors::Channel& channel, WatcherState& watcher);

}  // namespace daemon

}  // namespace pelunox::secretary
