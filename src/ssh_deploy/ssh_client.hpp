#pragma once
// One SSH connection per remote command or file upload, with password
// authentication only.
//
// Before the password is sent the server's host key is checked against the
// known_hosts file named in the target: the key a host and port showed on
// the first connection is remembered there, and a later connection that
// shows another key is refused without sending any credential. The
// library's default algorithms are used; nothing is forwarded, and channels
// the server opens towards us are refused.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace pelunox::ssh_deploy {

struct SshTarget {
    std::string host;
    uint16_t port = 22;
    std::string user;
    std::string password;
    // Remembered host keys (OpenSSH known_hosts format).
    std::filesystem::path known_hosts;
};

// Runs one command line and returns its standard output and error as they
// arrived (invalid UTF-8 replaced). The exit status is not looked at. A
// connection silent for `idle` ends the command: the text so far is
// returned. `input` is written to the command's standard input, which is
// then closed: the way to hand it a secret, which a command line would show
// in the server's process list.
Result<std::string> ssh_exec(const SshTarget& target, std::string_view command, std::chrono::seconds idle,
                             std::string_view input = {});

// Writes `bytes` to `remote_path` on the server (through base64 -d, then
// chmod 755) and waits up to 120 s for the remote command's exit status.
Result<void> ssh_upload(const SshTarget& target, std::string_view bytes, std::string_view remote_path);

}  // namespace pelunox::ssh_deploy
