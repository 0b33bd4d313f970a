#pragma once
// The manifest of a web-app skill ("adapter.json" beside its SKILL.md): which
// app it drives and its hosts, the in-page scripts that establish identity
// and watch for inbound messages, the named operations of the app channel and
// the network-level endpoints. Reading it (strict: a member given twice in a
// record, a wrong type or an out-of-range number refuses the whole file),
// validating it against its skill folder, and the origins its endpoints may
// reach.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::skills {

// Scripts named by a manifest may not be larger than this.
inline constexpr uint64_t kAdapterScriptMaxBytes = 65536;

struct AdapterRef {
    std::string adapter;
};

struct PeerIdSpec {
    std::string kind;
    std::string param;
    std::string route;
};

struct OutgoingMarkers {
    std::vector<std::string> classes;
    std::vector<std::string> aria_labels;
    std::vector<std::string> data_testids;
    std::string note;

    // Always the four keys in this order.
    Json to_json() const;
};

struct AdapterPlatform {
    std::string slug;
    std::string home;
    std::string family;
    std::map<std::string, std::string> routes;
    std::vector<std::string> api_hosts;
};

struct AdapterIdentity {
    std::optional<AdapterRef> self;
    std::optional<AdapterRef> session;
    std::optional<PeerIdSpec> peer_id;
    OutgoingMarkers outgoing_markers;
};

struct MonitorSpec {
    std::string adapter;
    std::string route;
    bool needs_open_chat = false;
    std::string uid;
};

struct AdapterMonitors {
    std::optional<MonitorSpec> inbox;
    std::optional<MonitorSpec> history;
};

struct AdapterArg {
    std::string name;
    std::string description;
    bool required = false;
};

struct ApiTemplate {
    std::string method;
    std::string url_template;
    std::map<std::string, std::string> request_headers;
    std::string body_template;
    uint16_t expected_status = 0;
    std::vector<std::string> response_shape;
    std::vector<std::string> arg_placeholders;
};

struct AdapterInterface {
    std::string title;
    std::vector<AdapterArg> args;
    std::optional<ApiTemplate> api;
    std::optional<std::string> server;
    std::optional<std::string> adapter;
    std::string verify;
};

struct AdapterLogin {
    std::string kind;
    std::optional<std::string> start;
    std::optional<std::string> submit;
};

struct AdapterNetwork {
    std::string transport;
    std::optional<std::string> connect;
    std::optional<AdapterLogin> login;
};

struct WebAdapter {
    uint32_t format = 0;
    AdapterPlatform platform;
    AdapterIdentity identity;
    AdapterMonitors monitors;
    std::optional<AdapterRef> observer;
    std::map<std::string, AdapterInterface> interfaces;
    std::optional<AdapterNetwork> network;

    // "adapter.json" of the folder; nothing when it is missing, unreadable or
    // does not read as a manifest.
    static std::optional<WebAdapter> load(const std::filesystem::path& skill_dir);
    // The manifest text; the error says why it does not read.
    static Result<WebAdapter> parse(std::string_view text);

    // Success, or the message of the first failed test.
    Result<void> validate(const std::filesystem::path& skill_dir, std::string_view skill_name) const;

    // "scheme://host" of the home address and of each API host, first
    // occurrence only.
    std::vector<std::string> allowed_origins() const;
    // The interface names in byte order.
    std::vector<std::string> interface_names() const;
};

// The canonical path of a script named by a manifest when the name is
// acceptable (not blank, not absolute, no "..") and it lies inside the
// folder once every link is resolved; nothing otherwise.
std::optional<std::filesystem::path> resolve_adapter_script(const std::filesystem::path& skill_dir,
                                                            std::string_view script);

// The script's text: nothing when it does not resolve, is not a regular file,
// is larger than 64 KB or is not UTF-8.
std::optional<std::string> read_adapter_script(const std::filesystem::path& skill_dir, std::string_view script);

}  // namespace pelunox::skills
