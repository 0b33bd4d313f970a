#pragma once
// The JSON bodies of the Secretary endpoints, read strictly (api/record.hpp):
// unknown keys are skipped, a key given twice refuses the body (422), a
// plain string, number or boolean may not be null, and an optional key may
// be left out or null. The comment after a field gives its class.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/record.hpp"

namespace pelunox::api::secretary_routes {

#define PELUNOX_RECORD(T) static const RecordDesc<T>& record()

struct SecretarySocialAppRequest {
    std::string name;  // required
    std::string url;   // required
    PELUNOX_RECORD(SecretarySocialAppRequest);
};

struct SecretarySetupRequest {
    std::string user_mobile;                            // ""
    std::string secretary_mobile;                       // ""
    std::vector<SecretarySocialAppRequest> social_apps;  // []
    PELUNOX_RECORD(SecretarySetupRequest);
};

struct SecretaryAddAppRequest {
    std::string name;        // required
    std::string url;         // required
    std::string auth;        // ""
    std::string login_mode;  // ""
    std::string usage;       // ""
    std::string username;    // ""
    // Goes straight to the secrets store; never echoed or logged.
    std::string password;    // ""
    std::uint64_t refresh_minutes = 0;  // 0
    PELUNOX_RECORD(SecretaryAddAppRequest);
};

// The optional body of the sign-in, connect and relearning routes.
struct SecretaryLangRequest {
    std::optional<std::string> language;
    bool force = false;  // false
    PELUNOX_RECORD(SecretaryLangRequest);
};

struct SecretaryImproveRequest {
    std::string feature;  // required
    std::optional<std::string> language;
    PELUNOX_RECORD(SecretaryImproveRequest);
};

struct SecretaryCodeRequest {
    std::string code;  // required
    std::optional<std::string> language;
    PELUNOX_RECORD(SecretaryCodeRequest);
};

struct SecretaryNetworkLoginStartRequest {
    std::string phone;  // required
    PELUNOX_RECORD(SecretaryNetworkLoginStartRequest);
};

struct SecretaryConfigPatch {
    std::string user_mobile;       // ""
    std::string secretary_mobile;  // ""
    std::optional<bool> auto_join_groups;
    std::optional<bool> always_connected;
    std::optional<bool> enabled;
    std::optional<std::string> workspace_dir;
    std::optional<std::string> thinking_mode;
    PELUNOX_RECORD(SecretaryConfigPatch);
};

#undef PELUNOX_RECORD

}  // namespace pelunox::api::secretary_routes
