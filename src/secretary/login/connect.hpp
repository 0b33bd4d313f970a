#pragma once
// Turning a signed-in (or public) web app into a working, watched channel.
//
// finish_connect is the last step of every sign-in flow: it marks the app
// connected, creates its channel, moves it from the visible sign-in browser
// to its headless one, opens its network session when its skill runs at
// network level, starts its watcher and, unless the app is learned or being
// learned, starts its learning run. connect_public is the whole connection
// of an app that needs no sign-in.
//
//   auto session = co_await login::finish_connect(language, state, company, app);
//   co_return login::connected_answer(session);   // {"status": "connected", "session_id", "workspace_id"}

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/core/records.hpp"
#include "secretary/pipeline/session/runtime.hpp"

namespace pelunox::secretary::login {

// The chat session of the app's learning pipeline and its workspace.
struct PipelineSession {
    std::string session_id;
    std::string workspace_id;
};

// Completes a connection; never fails (every failure inside is written to
// standard error). `app` names the app by its id: the stored record is read
// again and only its status, company id, channel id, error and updated_at
// change, so what another task saved meanwhile survives, and an app removed
// meanwhile is not brought back. The language is for the learning pipeline.
// Gives the learning run's chat session, or nothing when no run was started:
// the app's pipeline is "ready", "training" or "analyzing", another run of
// the app holds its claim, or no session could be made (the state then goes
// back to "").
Awaitable<std::optional<PipelineSession>> finish_connect(std::optional<std::string> language, SecretaryRuntime state,
                                                         std::string company, WebApp app);

// Connects an app whose auth is "public": claims the app's sign-in scope,
// opens its headless pooled browser on the app's page, checks that the page
// answers "document.readyState" and calls finish_connect. The answer is
// connected_answer, or the text for the user. An app that needs a sign-in
// is refused: loading its page proves nothing about a session.
Awaitable<Result<Json>> connect_public(std::optional<std::string> language, SecretaryRuntime state, std::string company,
                                       std::string app_id);

// {"status": "connected", "session_id": text or null, "workspace_id": text or null}.
Json connected_answer(const std::optional<PipelineSession>& session);

// The refusals of connect_public that other flows share.
inline constexpr std::string_view kFlowRunning =
    "a login/verify flow is already running for this app \xE2\x80\x94 wait for it to finish or press Stop.";

}  // namespace pelunox::secretary::login
