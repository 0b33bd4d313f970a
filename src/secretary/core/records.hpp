#pragma once
// What the Secretary keeps about one company: its SecretaryConfig and, in
// it, one WebApp per app with the app's trained actions and watched inputs.
// Plain values with a fixed JSON form: every key is written, in declaration
// order; on reading a missing key takes its default, unknown keys are passed
// over, and a missing required key or a key given twice refuses the record.
// States that only live while a flow runs are reset when a configuration is
// read at start (config::normalize_transient_states).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/json/record.hpp"

namespace pelunox::secretary {

namespace config {
// "balanced".
std::string default_thinking_mode();
}  // namespace config

namespace webapp {
// "user" and "protected".
std::string default_user();
std::string default_protected();
}  // namespace webapp

struct WebAppArg {
    std::string name;  // required
    std::string description;
    bool required = false;

    static const json::RecordDesc<WebAppArg>& record();
    bool operator==(const WebAppArg&) const = default;
};

struct WebAppAction {
    std::string name;  // required; stable snake_case, unique within the app
    std::string title;
    std::string description;
    std::string goal;  // driving instruction with {arg} placeholders
    std::vector<WebAppArg> args;
    std::string recipe;
    std::optional<Json> network;  // learned replayable call; written as null when none
    std::string source;           // "analysis" for actions made by the app analysis

    static const json::RecordDesc<WebAppAction>& record();
    bool operator==(const WebAppAction&) const = default;
};

struct WebAppInput {
    std::string id;  // required; dotted ("message.received", "manager.chat")
    std::string title;
    std::string description;
    std::string source;  // "analysis" or empty for learned inputs

    static const json::RecordDesc<WebAppInput>& record();
    bool operator==(const WebAppInput&) const = default;
};

// Sign-in states held in WebApp::status.
namespace login_status {
inline constexpr std::string_view kNone = "none";
inline constexpr std::string_view kLoggingIn = "logging_in";
inline constexpr std::string_view kAwaitingCode = "awaiting_code";
inline constexpr std::string_view kConnected = "connected";
inline constexpr std::string_view kDisconnected = "disconnected";
}  // namespace login_status

// Learning states held in WebApp::pipeline (empty: not started).
namespace pipeline_state {
inline constexpr std::string_view kAnalyzing = "analyzing";
inline constexpr std::string_view kTraining = "training";
inline constexpr std::string_view kWiring = "wiring";
inline constexpr std::string_view kReady = "ready";
inline constexpr std::string_view kFailed = "failed";
}  // namespace pipeline_state

struct WebApp {
    std::string id;  // required; also its key in SecretaryConfig::webapps
    std::string title;
    std::string url;
    std::string auth = "protected";  // "protected" or "public"
    std::string login_mode = "user";  // "user", "otp" or "credentials"
    std::string usage;                // "work" or "social"
    std::string username;
    std::string password_ref;  // "secret:" + secret_key_for(company, id), or empty
    std::string status = "none";  // login_status; a record read without the key has ""
    std::string pipeline;         // pipeline_state
    std::string channel_id;
    std::string error;
    std::string updated_at;  // RFC 3339 UTC
    std::string kind;
    std::string summary;
    std::vector<WebAppAction> actions;
    std::vector<WebAppInput> inputs;
    std::string manager_peer;  // the manager's platform identity in this app
    std::string manager_name;
    std::uint64_t refresh_minutes = 0;
    bool network_replay = true;
    std::string self_peer;
    std::string skill_version;
    // The session token is kept in the secrets store; this holds only its
    // reference ("secret:" + session_secret_key_for(company, id)) or is empty.
    std::string session_auth;
    std::string pairing_code;
    std::uint64_t pairing_expires = 0;  // Unix seconds
    std::string company_id;  // owning company; blank: looked up by app id

    static const json::RecordDesc<WebApp>& record();
    bool operator==(const WebApp&) const = default;

    // The five texts given, every other field as in the default record.
    static WebApp make(std::string id, std::string title, std::string url, std::string auth, std::string login_mode);
    // "social" for exactly "social", else "work".
    static std::string normalize_usage(std::string_view usage);
    // Whether `peer` is the manager's own identity in this app. Two texts that
    // both look like phone numbers compare as numbers; any other identities
    // compare trimmed, ignoring ASCII case.
    static bool manager_matches(const WebApp& app, std::string_view peer);

    Json to_json() const;
    static Result<WebApp> from_json_text(std::string_view text);
};

struct SecretaryConfig {
    std::string company_id = "default";
    bool enabled = true;
    std::string user_mobile;
    std::string secretary_mobile;
    std::map<std::string, WebApp> webapps;  // app id -> app
    bool auto_join_groups = true;
    bool always_connected = true;
    std::string workspace_dir;
    std::string thinking_mode = "balanced";  // "fast", "balanced" or "accurate"

    static const json::RecordDesc<SecretaryConfig>& record();
    bool operator==(const SecretaryConfig&) const = default;

    Json to_json() const;
    // Pretty-printed with two-space indentation.
    std::string to_file_text() const;
    static Result<SecretaryConfig> from_json_text(std::string_view text);
};

// The light view of an app for the page driver, adapters, sender and
// pipeline: the display title falls back to the id, the url is held twice.
struct WebAppProfile {
    std::string id;
    std::string title;
    std::string url;
    std::string home_url;

    static WebAppProfile from(const WebApp& app);
};

// Whether a text looks like a phone number: at least 8 digits and nothing
// else but spaces, "+", "-" and parentheses.
bool looks_like_phone(std::string_view text);

namespace config {

// Reads one configuration file: nothing when it does not exist, an error
// when it exists but cannot be read or is not a valid configuration.
Result<std::optional<SecretaryConfig>> read_config_file(const std::filesystem::path& path);

// The default company's configuration ("config/secretary.json"). A missing
// file gives the default record; an unreadable one is set aside (next to
// it, as "<name>.corrupt-<stamp>"), reported on standard error and in
// `problem`, and the default record is used, so a later save never
// overwrites what the user had.
SecretaryConfig load_config(const std::filesystem::path& data_dir, std::string* problem = nullptr);

// Resets the states that cannot survive a restart: an interrupted sign-in
// becomes "none" with an explanatory error, an interrupted analysis or
// training becomes "ready" (with actions) or empty.
void normalize_transient_states(SecretaryConfig& config);

// The error left on an app whose sign-in a restart interrupted.
inline constexpr std::string_view kLoginInterrupted =
    "the login flow was interrupted by an app restart \xE2\x80\x94 log in again.";

}  // namespace config

}  // namespace pelunox::secretary
