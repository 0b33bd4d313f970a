#pragma once
// Internal to the SSH client: libssh, opened the first time a connection is
// made rather than when the program starts. libssh brings Kerberos and its
// helper libraries with it, whose loading would otherwise delay every start
// of every role, though only a relay deployment ever connects.

#include <libssh/libssh.h>

#include "core/error.hpp"

namespace pelunox::ssh_deploy::detail {

// The libssh functions the client calls, named without their "ssh_" prefix
// (ssh_new is session_new) and typed as libssh declares them.
struct SshApi {
    decltype(&::ssh_new) session_new;
    decltype(&::ssh_free) free;
    decltype(&::ssh_get_error) get_error;
    decltype(&::ssh_options_set) options_set;
    decltype(&::ssh_connect) connect;
    decltype(&::ssh_disconnect) disconnect;
    decltype(&::ssh_session_is_known_server) session_is_known_server;
    decltype(&::ssh_session_update_known_hosts) session_update_known_hosts;
    decltype(&::ssh_userauth_password) userauth_password;
    decltype(&::ssh_channel_new) channel_new;
    decltype(&::ssh_channel_free) channel_free;
    decltype(&::ssh_channel_open_session) channel_open_session;
    decltype(&::ssh_channel_close) channel_close;
    decltype(&::ssh_channel_request_exec) channel_request_exec;
    decltype(&::ssh_channel_write) channel_write;
    decltype(&::ssh_channel_send_eof) channel_send_eof;
    decltype(&::ssh_channel_poll) channel_poll;
    decltype(&::ssh_channel_poll_timeout) channel_poll_timeout;
    decltype(&::ssh_channel_read_nonblocking) channel_read_nonblocking;
    decltype(&::ssh_channel_is_eof) channel_is_eof;
    decltype(&::ssh_channel_is_closed) channel_is_closed;
    decltype(&::ssh_channel_get_exit_status) channel_get_exit_status;
};

// Opens libssh once (safely from any thread); the error names the Debian
// package to install when it is missing.
const Result<const SshApi*>& load_ssh();

}  // namespace pelunox::ssh_deploy::detail
