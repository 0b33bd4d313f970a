#pragma once
// The chat endpoints: POST /api/chat stores the user's message and starts an
// agent turn, or queues the message behind the session's running turn; POST
// /api/sessions/{sid}/compact summarises the session so far.

#include <optional>
#include <string>
#include <vector>

#include "api/http.hpp"
#include "api/record.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"

namespace pelunox::api {

struct SendMessageRequest {
    std::optional<std::string> session_id;
    std::string content;       // required
    std::string model_id;      // "gpt-4o"
    std::string provider_id;   // ""
    std::string provider;      // "openai"
    std::optional<std::string> api_key;
    std::optional<std::string> api_base;
    std::optional<std::string> working_dir;
    std::string workspace_id;  // "" (also read from "project_id")
    std::string directory;     // ""
    std::string agent;         // "build"
    std::vector<Json> attachments;
    std::string mode;          // "build"
    std::string guard;         // "allow"
    std::optional<std::string> surface;
    std::optional<std::string> reasoning_effort;
    bool enabled_memory = true;
    static const RecordDesc<SendMessageRequest>& record();
};

namespace sessions {

// POST /api/chat: 200 {"session_id", "message_id"[, "queued": true]}; 500 when the
// session or the user message cannot be stored.
Awaitable<Response> send_message(ApiState state, Request& req);

// POST /api/sessions/{sid}/compact with an optional {"provider_id", "model_id"}.
Awaitable<Response> compact_session(ApiState state, Request& req);

}  // namespace sessions
}  // namespace pelunox::api
