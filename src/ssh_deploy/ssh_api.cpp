#include "ssh_deploy/ssh_api.hpp"

#include <array>

#include "loadable/once.hpp"

namespace pelunox::ssh_deploy::detail {

namespace {

// Debian ships libssh.so.4 as libssh-4, which its naming rule does not give.
constexpr std::array<loadable::Provider, 1> kProviders{{{"libssh.so.4", "libssh-4"}}};

}  // namespace

const Result<const SshApi*>& load_ssh()
{
    return loadable::once<SshApi>("the SSH client", "libssh.so.4", kProviders, [](loadable::Binder& bind, SshApi& api) {
        bind(api.session_new, "ssh_new");
        bind(api.free, "ssh_free");
        bind(api.get_error, "ssh_get_error");
        bind(api.options_set, "ssh_options_set");
        bind(api.connect, "ssh_connect");
        bind(api.disconnect, "ssh_disconnect");
        bind(api.session_is_known_server, "ssh_session_is_known_server");
        bind(api.session_update_known_hosts, "ssh_session_update_known_hosts");
        bind(api.userauth_password, "ssh_userauth_password");
        bind(api.channel_new, "ssh_channel_new");
        bind(api.channel_free, "ssh_channel_free");
        bind(api.channel_open_session, "ssh_channel_open_session");
        bind(api.channel_close, "ssh_channel_close");
        bind(api.channel_request_exec, "ssh_channel_request_exec");
        bind(api.channel_write, "ssh_channel_write");
        bind(api.channel_send_eof, "ssh_channel_send_eof");
        bind(api.channel_poll, "ssh_channel_poll");
        bind(api.channel_poll_timeout, "ssh_channel_poll_timeout");
        bind(api.channel_read_nonblocking, "ssh_channel_read_nonblocking");
        bind(api.channel_is_eof, "ssh_channel_is_eof");
        bind(api.channel_is_closed, "ssh_channel_is_closed");
        bind(api.channel_get_exit_status, "ssh_channel_get_exit_status");
    });
}

}  // namespace pelunox::ssh_deploy::detail
