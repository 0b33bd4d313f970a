#pragma once
// Performing one channel interface of a connected web app through its
// learned skill. adapter.json may give an interface up to three means, tried
// in this order: a recorded HTTP call replayed inside the app's page, an
// action of the skill's protocol server, an in-page adapter script. The
// first that succeeds ends the dispatch. A failed means hands on to the next
// only when it surely did nothing; after an uncertain failure of a sending
// interface the dispatch fails at once and says so, and the caller must not
// send by other means either.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser-automation/src/backend/cdp_backend.hpp"
#include "core/awaitable.hpp"
#include "core/json/json.hpp"
#include "secretary/adapters/step.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/core/records.hpp"
#include "skills/skill.hpp"

namespace pelunox::secretary::adapter {

namespace asio = boost::asio;
using browser_automation::backend::CdpBackend;

enum class DispatchKind { NotHandled, Done, Failed };

struct DispatchOutcome {
    DispatchKind kind = DispatchKind::NotHandled;
    // Done: the note; Failed: "all skill tiers failed for '<interface>'".
    std::string text;
    // Failed only: a means may have performed the interface before failing;
    // the caller must not fall back to its own means.
    bool may_have_acted = false;
};

// One request built from an interface's recorded call.
struct ReplayRequest {
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
};

struct ReplayAnswer {
    uint16_t status = 0;  // 0: the page's fetch itself failed
    std::string text;
};

// What dispatch needs of the network replay and of the session material,
// given by the caller so that those live where they belong.
struct DispatchServices {
    // The request for the template and the argument pairs, or nothing when
    // the arguments cannot fill it.
    std::function<std::optional<ReplayRequest>(const skills::ApiTemplate&,
                                               const std::vector<std::pair<std::string, std::string>>&)>
        render;
    // The request run by the page's own fetch; a failure says whether the
    // request may have gone out. Dispatch holds the page's lock meanwhile
    // (page_lock.hpp), so the replay must not take it.
    std::function<Awaitable<StepResult<ReplayAnswer>>(std::shared_ptr<CdpBackend>, ReplayRequest)> replay;
    // Whether the answer is what the template expects.
    std::function<bool(const skills::ApiTemplate&, uint16_t, const std::string&)> matches;
    // The app's session material for its protocol server.
    std::function<Awaitable<Json>(std::shared_ptr<CdpBackend>, skills::Skill)> session_material;
};

// Interfaces that send something to another person ("send_message",
// "send_file", ...): their uncertain failures never fall through.
bool is_sending_interface(const std::string& interface);

Awaitable<DispatchOutcome> dispatch_skill_interface(SecretaryHandle state, std::shared_ptr<CdpBackend> browser,
                                                    WebApp app, std::string interface, Json args,
                                                    DispatchServices services);

}  // namespace pelunox::secretary::adapter
