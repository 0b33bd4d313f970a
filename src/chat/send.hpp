#pragma once
// Sending a chat message: the user's message is stored in its session (made
// when the request names none or an unknown one) and either starts an agent
// turn or waits behind the session's running turn. A session that a
// Secretary app pipeline watches takes the text as a note for the pipeline
// instead. The turn itself runs as a task of its own; send returns once it
// is started.

#include <optional>
#include <string>
#include <vector>

#include "chat/runtime.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::chat {

// What the sender asks for; the defaults are those of an absent field.
struct SendRequest {
    std::optional<std::string> session_id;
    std::string content;
    std::string model_id = "gpt-4o";
    std::string provider_id;
    std::string provider = "openai";
    std::optional<std::string> api_key;
    std::optional<std::string> api_base;
    std::optional<std::string> working_dir;
    std::string workspace_id;
    std::string directory;
    std::string agent = "build";
    std::vector<Json> attachments;
    std::string mode = "build";
    std::string guard = "allow";
    std::optional<std::string> surface;
    std::optional<std::string> reasoning_effort;
    bool enabled_memory = true;
};

struct SendOutcome {
    std::string session_id;
    // The stored user message.
    std::string message_id;
    // The message waits behind the session's running turn.
    bool queued = false;
};

// Stores the user message and starts or queues its turn. A failure means
// nothing was sent: the session could not be found or made ("could not
// create the session: ...") or the message could not be stored ("could not
// store the message: ..."). A turn that cannot start (no model, say) is not a
// failure of the send: its assistant message carries the error.
Awaitable<Result<SendOutcome>> send(ChatRuntime state, SendRequest request);

}  // namespace pelunox::chat
