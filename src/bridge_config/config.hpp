#pragma once
// bridge.json: which relay this manager connects to, under which service
// name and token, the maker-hosted grant and this instance's share.
//
// Every user loads the whole file, changes its copy and saves it whole.
// Writers go through BridgeConfig::update, which holds the file's lock
// (threads and processes alike) from the load to the save, so two writers
// changing different members both keep their change. A file that cannot be
// read as a BridgeConfig loads as the defaults and is set aside with one
// line on standard error, so the next save does not destroy it. The file
// is created 0600 and holds the relay secrets (the tokens and the share's
// API secret) in protected form (protect.hpp), as providers.json holds its
// keys; in memory they are the secrets themselves, and a hand-written file
// with a secret in the clear is read as it stands.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::bridge_config {

namespace fs = std::filesystem;

// The self-hosted relay ("remote").
struct RemoteBridge {
    std::string host;
    uint16_t ssh_port = 22;
    std::string ssh_user = "root";
    uint16_t bridge_port = 8788;
    std::string manager_token;
    std::string service = "pelunox";
    bool deployed = false;
    std::string last_error;
    Json endpoints = Json::array();
};

// The maker-hosted relay ("pelunox").
struct PelunoxBridge {
    bool enabled = false;
    std::string service;
    std::string manager_token;
    std::string url;
    bool logged_in = false;
    std::string last_error;
    std::string mobile_service;
    std::string mobile_manager_token;
    std::string manager_mobile_service;
    std::string manager_mobile_token;
};

// This instance's share ("share").
struct ShareConfig {
    bool enabled = false;
    std::string name;
    std::string key;
    std::string api_secret;
};

std::string default_mode();

struct BridgeConfig {
    std::string mode = default_mode();
    uint16_t local_port = 8788;
    RemoteBridge remote;
    PelunoxBridge pelunox;
    std::string system_id;
    std::string device_name;
    ShareConfig share;
    // The token of the relay this manager runs on this machine itself
    // (mode other than "remote"); created when that relay is first started.
    std::string local_token;

    static fs::path path(const fs::path& data_dir);
    static BridgeConfig defaults() { return {}; }

    // Never fails: a missing file gives the defaults, a damaged one the
    // defaults after it was set aside.
    static BridgeConfig load(const fs::path& data_dir);
    // Writes the whole record under the file's lock.
    Result<void> save(const fs::path& data_dir) const;
    // Load, change and save under the file's lock; the record as saved.
    static Result<BridgeConfig> update(const fs::path& data_dir, const std::function<void(BridgeConfig&)>& change);

    // Strict reader: a wrong type or a port outside 0..65535 fails; missing
    // members take the defaults described in from_json; unknown ones are
    // dropped.
    static Result<BridgeConfig> from_json(const Json& value);
    Json to_json() const;

    // The relay's WebSocket URL; nothing when no relay is configured.
    std::optional<std::string> bridge_url() const;
    // The relay's HTTP base URL.
    std::string entry_url() const;
    // The service name this manager registers under.
    std::string service() const;
    // The token this manager presents to a relay reached over the network
    // (possibly empty).
    std::string manager_token() const;
    // Whether the relay is the one on this machine ("mode" other than
    // "remote"), which the manager runs itself.
    bool local_relay() const { return mode != "remote"; }
    // The name other instances see.
    std::string display_device_name() const;
};

// 24 random bytes as 48 lower-case hexadecimal digits.
std::string generate_token();

// Whether a presented token matches the expected secret: both trimmed of
// white space, or "sha256:" and the lower-case digest of the secret as
// stored. Runs in time independent of where the texts differ.
bool token_compare(std::string_view presented, std::string_view expected);

// "<pelunox id>@<system id>", or "system:<system id>" without a pelunox id.
std::string app_instance_id(std::string_view pelunox_id, std::string_view system_id);

// The system id of config/system.json, created ("s" and 8 hex digits) when
// the file lacks a non-empty one.
std::string load_or_create_system_id(const fs::path& data_dir);

}  // namespace pelunox::bridge_config
