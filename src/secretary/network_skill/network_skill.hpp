#pragma once
// Network apps: Secretary web apps whose company has installed the skill
// "webapp-" + app id with a web adapter that declares a network section.
// Such an app runs without a browser: its channel has the connector
// "webapp-network", the skill's endpoints send and answer interface calls,
// and one realtime session per channel (the skill's "connect" endpoint)
// brings its messages onto the inbound bus.
//
// Each application has its own table of sessions (kept in its registered
// states). Lock order: the channel store's lock may be held while the session
// table's lock is taken (ensure_session never takes the store's lock);
// never the reverse.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "connectors/capabilities.hpp"
#include "connectors/types.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/core/records.hpp"
#include "skills/server/evaluation.hpp"
#include "skills/server/host_object.hpp"
#include "skills/server/ws_sessions.hpp"
#include "skills/skill.hpp"

namespace pelunox::secretary::network_skill {

inline constexpr std::string_view kConnector = "webapp-network";

// ---- channels and sessions ----

// The application's realtime sessions, by channel id (a registered state
// of the root, so every application has its own). They end with the
// application.
struct Sessions {
    Sessions() = default;
    Sessions(const Sessions&) = delete;
    Sessions& operator=(const Sessions&) = delete;
    ~Sessions();

    // The restart pauses of the sessions started from now on; a test
    // shortens them on the application it built.
    void set_pauses(skills::server::WsSessionPauses given);

    // Called with the lock held.
    void stop_all();

    std::mutex lock;
    skills::server::WsSessionTable table;
    skills::server::WsSessionPauses pauses;
};

Sessions& sessions(const SecretaryHandle& state);

// The app's network-level skill, or none. The company is taken as given.
std::optional<skills::Skill> network_skill_for(const SecretaryHandle& state, std::string_view company,
                                               std::string_view app_id);
bool is_network_app(const SecretaryHandle& state, std::string_view company, std::string_view app_id);

// The channel's app and its network skill. Errors: "channel '{}' has no
// webapp binding", "webapp '{}' has no network-level skill installed".
Result<std::pair<WebApp, skills::Skill>> require_network_skill(const SecretaryHandle& state,
                                                               const connectors::Channel& channel);

connectors::ChannelCapabilities capabilities_for(const WebApp& app, const skills::Skill& skill);

// The interface's "server" endpoint, else "request" for an "api" template.
std::optional<std::string> endpoint_for(const skills::Skill& skill, std::string_view interface);

skills::server::EndpointCtx endpoint_ctx(std::string_view channel_id);

// The app's stored channel id, else the one formed from company and id.
std::string channel_id_of(std::string_view company, const WebApp& app);

// Creates or updates the app's "webapp-network" channel (an existing one
// keeps its routing, lists and state).
void create_channel(const SecretaryHandle& state, std::string_view company, const WebApp& app,
                    const skills::Skill& skill);

// Opens the channel's realtime session when its skill's transport is
// "socket" and none runs; anything missing leaves it without one.
void ensure_session(const SharedSecretary& state, const connectors::Channel& channel);

// "connecting", "reconnecting (...)" and so on while it runs; "offline".
std::string session_state(const SecretaryHandle& state, std::string_view channel_id);

// Stops the session and deletes the channel (the store is written even when
// no channel had the id).
void remove_channel(const SecretaryHandle& state, std::string_view channel_id);

// Stops every session of the application (its reset). The sessions also
// end when the application goes.
void stop_all_sessions(const SecretaryHandle& state);

// {"network": true, "session", "channel_id", "manager_peer"}.
Json app_status_json(const SecretaryHandle& state, std::string_view company, const WebApp& app);

// At manager start: stored channels of network apps are moved to the
// "webapp-network" connector, their capabilities refreshed from the app
// record, and their sessions opened.
void start_all(const SharedSecretary& state);

// Publishes one `pn.emit` event of a session on the channel: a message
// (non-empty "text" and "peer"), a typing notice ("typing" boolean) or a
// deletion ("delete_ids").
void publish_channel_event(const SecretaryHandle& state, const std::string& channel_id, const Json& event);

// ---- endpoint calls ----

// One endpoint run on a blocking thread of its own loop; the script host's
// answer or error.
Awaitable<Result<Json>> run_call(skills::server::CallInputs in);

// An endpoint of the channel's skill for the channel; the answer when it
// holds "ok": true, else its "error" text or "endpoint failed".
Awaitable<Result<Json>> run_endpoint(SharedSecretary state, connectors::Channel channel, std::string endpoint,
                                     Json args);
// The same for (company, app). Errors also: "webapp '{}' not found".
Awaitable<Result<Json>> call_app_endpoint(SharedSecretary state, std::string company, std::string app_id,
                                          std::string endpoint, Json args);

// The recipient "send_message" gets: the app's manager name when `to` names
// the app's manager, else `to`.
Result<std::string> send_recipient(const SecretaryHandle& state, const connectors::Channel& channel,
                                   const std::string& to);

// The uid inside a session token's claims ("user_id", "sub", "uid",
// "userId", also under "payload"), or none.
std::optional<std::string> jwt_session_uid(std::string_view token);

// Installs sending and interface calls of "webapp-network" channels on the
// connector manager, and the network side of manager pairing.
void install(const SharedSecretary& state);

// ---- sign-in ----

// Whether the phone is the manager's own number while a different
// secretary number is configured.
bool boss_login_refused(const SecretaryHandle& state, std::string_view company, std::string_view phone);

// The ASCII digits of the text, in order.
std::string login_digits(std::string_view text);

// Whether two numbers are one: both have at least 8 digits and either ends
// with the last nine digits of the other (all of them when fewer).
bool same_number(std::string_view a, std::string_view b);

Awaitable<Result<Json>> login_start(SharedSecretary state, std::string company, std::string app_id, std::string phone);
Awaitable<Result<Json>> login_submit(SharedSecretary state, std::string company, std::string app_id, std::string code);

// Takes the session token and user id from the app's signed-in pooled
// browser, marks the app connected and (re)opens its channel and session.
// The user id, or why not.
Awaitable<Result<std::string>> heal_session_from_browser(SharedSecretary state, std::string company,
                                                         std::string app_id);

}  // namespace pelunox::secretary::network_skill
