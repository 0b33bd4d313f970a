#pragma once
// What the run loop needs of the turn's tools, as a small interface the loop
// owns: the tool object of the turn (diff collector, pending images, native
// call execution) and the browser action loop detector. The tool subsystems
// implement these; the loop never knows a tool by more than its name.
//
// Ownership rule for every call: a native call may be abandoned when the
// user interrupts the turn, and the turn object may be gone before the
// abandoned work ends. A call therefore holds only what ToolCallEnv gives it
// by value or by shared handle, never a reference into the turn, and stops
// its own work (process trees, HTTP transfers) when env.interrupt fires.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/agent_config.hpp"
#include "agent/forward.hpp"
#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/json/json.hpp"
#include "llm/messages.hpp"
#include "services/forward.hpp"
#include "tools/tools.hpp"

namespace pelunox::agent {

// The file diffs ("file_diff" parts) that file tools record during a turn,
// shared by the tools and the run loop: the tool object's own box.
using DiffBox = tools::DiffBox;

// An image a tool queued for the model: source label ("browser_screenshot")
// and data URL.
struct PendingImage {
    std::string label;
    std::string data_url;
};

// The result of one native call: the observation text (failures are texts
// too, by convention beginning "Error:") and an optional extra part to store
// (the question part of ask_user).
struct ToolOutcome {
    std::string observation;
    std::optional<Json> extra_part;
};

// An outcome that is its observation text alone.
inline ToolOutcome text_only(std::string text) { return ToolOutcome{std::move(text), std::nullopt}; }

// What one native call gets of its turn, owned by the call.
struct ToolCallEnv {
    std::shared_ptr<services::TurnServices> services;
    std::string session_id;
    std::string message_id;
    std::string agent_name;
    // The company the turn belongs to (AgentRun::run_company).
    std::string company_id;
    AgentConfig config;
    // The turn's interrupt flag: stop the work when it fires.
    CancelToken interrupt;
    std::shared_ptr<DiffBox> diffs;
};

// The tool object of a turn as the loop uses it.
class TurnTools {
public:
    virtual ~TurnTools() = default;

    // Installs the turn's diff collector, releasing any earlier one.
    virtual void set_diff_box(std::shared_ptr<DiffBox> box) = 0;
    // Installs the turn's interrupt flag (read by tools that check it).
    virtual void set_interrupt(CancelToken flag) = 0;
    // Executes one native tool call. Never fails as a whole: failures come
    // back as observation texts. See the ownership rule above.
    virtual Awaitable<ToolOutcome> exec_native_tool(ToolCallEnv env, llm::ToolCallRef call) = 0;
    // Removes and returns the queued images in queue order.
    virtual std::vector<PendingImage> take_pending_images() = 0;
};

// The per-turn detector of repeated browser actions and unchanged pages.
class ActionLoopWatch {
public:
    virtual ~ActionLoopWatch() = default;
    virtual void record_action(const std::string& operation, const Json& args) = 0;
    virtual void record_page_state(const std::string& url, const std::string& page_text, size_t full_length) = 0;
    // A nudge text when the recent actions look like a loop, else nothing.
    virtual std::optional<std::string> get_nudge_message() const = 0;
};

}  // namespace pelunox::agent
