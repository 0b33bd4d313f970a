#pragma once
// Per-user protection of values at rest (provider keys, secrets).
//
// A protected value is the text "pnxp1:" followed by the base64 form of
// nonce (12 bytes) | AES-256-GCM ciphertext | tag (16 bytes). The 32-byte key
// lives in a file of the current user outside the data directory
// ($XDG_CONFIG_HOME/pelunox/protect.key, else ~/.config/pelunox/protect.key),
// created with mode 0600 on first use. The key is never logged.
//
// A stored text is one of three kinds:
//   plain       - not marked: the value itself (hand-written files, old files)
//   readable    - marked and opened with this user's key
//   unreadable  - marked but cannot be opened here (key file lost, data folder
//                 copied from another user or machine, damaged text); callers
//                 keep such a text byte for byte and give no value for it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace pelunox::protect {

inline constexpr std::string_view marker = "pnxp1:";

enum class Kind { plain, readable, unreadable };

struct Opened {
    Kind kind = Kind::plain;
    std::string value;   // the value for plain and readable texts; empty when unreadable
    std::string reason;  // why an unreadable text cannot be opened
};

// Whether a stored text carries the protection marker.
bool is_protected(std::string_view stored);

// Protects a value, creating the key file when there is none yet.
Result<std::string> protect(std::string_view value);

// Classifies a stored text and opens it when it is protected. Never creates
// the key file.
Opened unprotect(std::string_view stored);

// Where the key file is (or would be); an error when no home or config
// folder is known.
Result<std::filesystem::path> key_file_path();

// The user's credential for the manager's HTTP API: 64 hexadecimal digits
// on one line in $XDG_CONFIG_HOME/pelunox/api.token (else
// ~/.config/pelunox/api.token), beside the key and like it kept from the
// model's processes; one for every manager of the user, whatever data folder
// it serves. Made (mode 0600) when first asked for.
Result<std::filesystem::path> api_token_path();
Result<std::string> api_token();
// The credential when its file exists and holds one; never creates it.
std::optional<std::string> read_api_token();

}  // namespace pelunox::protect
