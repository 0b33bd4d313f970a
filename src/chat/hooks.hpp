#pragma once
// The hooks chat sending offers a subsystem that plugs into it (the
// Secretary registers its own at start, through the root's registered
// states): sessions driven by an outside runner, which take their user
// messages as notes instead of starting a turn, and the configured thinking
// mode of the "secretary" agent's turns. A hook left empty does nothing.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pelunox::chat {

struct SendHooks {
    // Takes a stored user message of a session that an outside runner
    // drives; true when taken (the session is then marked working and no
    // turn starts).
    std::function<bool(const std::string& session_id, const std::string& content)> take_message;
    // Whether an outside runner drives the session (a cancel marks it idle).
    std::function<bool(const std::string& session_id)> drives_session;
    // The Secretary's thinking mode ("accurate", "fast", ...), when known.
    std::function<std::optional<std::string>()> secretary_thinking_mode;
};

// The root's send hooks (empty until a subsystem fills them in): any root
// or handle with the root's registered states will do.
template <typename Root>
std::shared_ptr<SendHooks> send_hooks(const Root& root)
{
    return root.registered.template get_or_create<SendHooks>();
}

}  // namespace pelunox::chat
