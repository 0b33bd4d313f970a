#include "ssh_deploy/ssh_client.hpp"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/text/base64.hpp"
#include "core/text/quote.hpp"
#include "core/text/utf8.hpp"
#include "ssh_deploy/ssh_api.hpp"

namespace pelunox::ssh_deploy {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kUploadIdle = 300s;
constexpr auto kUploadExitWait = 120s;
// How long one wait for channel data lasts before the idle clock is checked.
constexpr int kPollSliceMs = 100;

// libssh, once load_ssh() has opened it (ssh_exec and ssh_upload check that
// first).
const detail::SshApi& ssh() { return **detail::load_ssh(); }

// Opens libssh if it is not open yet; the error says what to install.
Result<void> open_library()
{
    const auto& loaded = detail::load_ssh();
    if (!loaded)
        return tl::unexpected(loaded.error());
    return ok();
}

std::string error_text(void* handle)
{
    const char* text = ssh().get_error(handle);
    return text && *text ? text : "unknown error";
}

// One SSH session from connect to disconnect. Dropped without disconnect()
// the connection is simply closed, as after a failure.
class SshClient {
public:
    SshClient() : session_(ssh().session_new()) {}
    ~SshClient()
    {
        if (channel_)
            ssh().channel_free(channel_);
        if (session_)
            ssh().free(session_);
    }
    SshClient(const SshClient&) = delete;
    SshClient& operator=(const SshClient&) = delete;

    // Connect, check the host key, authenticate and open one session
    // channel.
    Result<void> open(const SshTarget& target, std::chrono::seconds idle)
    {
        if (!session_)
            return fail("SSH connect failed: cannot create a session");
        TRY(connect(target, idle));
        TRY(check_host_key(target));
        TRY(authenticate(target));
        channel_ = ssh().channel_new(session_);
        if (!channel_ || ssh().channel_open_session(channel_) != SSH_OK)
            return fail("open channel: " + error_text(session_));
        return ok();
    }

    ssh_channel channel() const { return channel_; }
    ssh_session session() const { return session_; }

    void set_timeout(std::chrono::seconds limit)
    {
        long seconds = static_cast<long>(limit.count());
        ssh().options_set(session_, SSH_OPTIONS_TIMEOUT, &seconds);
    }

    // The clean end of a successful exchange: a disconnect "by application".
    void disconnect()
    {
        if (channel_) {
            ssh().channel_close(channel_);
            ssh().channel_free(channel_);
            channel_ = nullptr;
        }
        ssh().disconnect(session_);
    }

private:
    Result<void> connect(const SshTarget& target, std::chrono::seconds idle)
    {
        unsigned int port = target.port;
        // The user's own ssh configuration files must not change where or
        // how we connect.
        bool no = false;
        ssh().options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &no);
        ssh().options_set(session_, SSH_OPTIONS_HOST, target.host.c_str());
        ssh().options_set(session_, SSH_OPTIONS_PORT, &port);
        ssh().options_set(session_, SSH_OPTIONS_USER, target.user.c_str());
        ssh().options_set(session_, SSH_OPTIONS_KNOWNHOSTS, target.known_hosts.c_str());
        // Only our own file decides which keys are known.
        ssh().options_set(session_, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, target.known_hosts.c_str());
        set_timeout(idle);
        if (ssh().connect(session_) != SSH_OK)
            return fail("SSH connect failed: " + error_text(session_));
        return ok();
    }

    Result<void> check_host_key(const SshTarget& target)
    {
        std::error_code ec;
        std::filesystem::create_directories(target.known_hosts.parent_path(), ec);
        std::string where = fmt::format("{}:{}", target.host, target.port);
        switch (ssh().session_is_known_server(session_)) {
        case SSH_KNOWN_HOSTS_OK:
            return ok();
        case SSH_KNOWN_HOSTS_UNKNOWN:
        case SSH_KNOWN_HOSTS_NOT_FOUND:
            // First connection to this host and port: remember its key.
            if (ssh().session_update_known_hosts(session_) != SSH_OK)
                return fail(fmt::format("SSH connect failed: cannot remember the host key of {} in {}: {}", where,
                                        target.known_hosts.string(), error_text(session_)));
            return ok();
        case SSH_KNOWN_HOSTS_CHANGED:
        case SSH_KNOWN_HOSTS_OTHER:
            return fail(fmt::format(
                "SSH host key of {} has changed since the first connection; refused before sending the password "
                "(if the server's key was replaced on purpose, remove its line from {})",
                where, target.known_hosts.string()));
        case SSH_KNOWN_HOSTS_ERROR:
            break;
        }
        return fail(fmt::format("SSH connect failed: cannot check the host key of {}: {}", where, error_text(session_)));
    }

    Result<void> authenticate(const SshTarget& target)
    {
        switch (ssh().userauth_password(session_, nullptr, target.password.c_str())) {
        case SSH_AUTH_SUCCESS:
            return ok();
        case SSH_AUTH_DENIED:
        case SSH_AUTH_PARTIAL:
            return fail("SSH password authentication rejected");
        default:
            return fail("SSH auth failed: " + error_text(session_));
        }
    }

    ssh_session session_ = nullptr;
    ssh_channel channel_ = nullptr;
};

// Takes what is waiting on one stream of the channel; false on a read error.
bool take_available(ssh_channel channel, int is_stderr, std::string* out, bool& got)
{
    char buf[16384];
    while (ssh().channel_poll(channel, is_stderr) > 0) {
        int n = ssh().channel_read_nonblocking(channel, buf, sizeof buf, is_stderr);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got = true;
        if (out)
            *out += utf8_lossy(std::string_view(buf, static_cast<size_t>(n)));
    }
    return true;
}

// Reads the channel until it ends or stays silent for `idle`; `out` (may be
// null) collects standard output and error. True when the channel ended.
bool drain(ssh_channel channel, std::string* out, std::chrono::milliseconds idle)
{
    auto last = Clock::now();
    while (true) {
        bool got = false;
        if (!take_available(channel, 0, out, got) || !take_available(channel, 1, out, got))
            return true;
        if (ssh().channel_is_eof(channel) || ssh().channel_is_closed(channel))
            return true;
        if (got)
            last = Clock::now();
        else if (Clock::now() - last >= idle)
            return false;
        if (ssh().channel_poll_timeout(channel, kPollSliceMs, 0) == SSH_ERROR)
            return true;
    }
}

}  // namespace

Result<std::string> ssh_exec(const SshTarget& target, std::string_view command, std::chrono::seconds idle,
                             std::string_view input)
{
    TRY(open_library());
    SshClient client;
    TRY(client.open(target, idle));
    std::string cmd(command);
    if (ssh().channel_request_exec(client.channel(), cmd.c_str()) != SSH_OK)
        return fail("exec failed: " + error_text(client.session()));
    // The command's standard input: given, then closed, so that a reader
    // of it sees its end.
    if (!input.empty() &&
        ssh().channel_write(client.channel(), input.data(), static_cast<uint32_t>(input.size())) == SSH_ERROR)
        return fail("exec failed: " + error_text(client.session()));
    if (ssh().channel_send_eof(client.channel()) != SSH_OK)
        return fail("exec failed: " + error_text(client.session()));
    std::string output;
    if (drain(client.channel(), &output, idle))
        client.disconnect();
    // Silent past the limit: the connection is dropped, the text so far
    // is the answer.
    return output;
}

Result<void> ssh_upload(const SshTarget& target, std::string_view bytes, std::string_view remote_path)
{
    auto quoted = shell_quoted(remote_path);
    if (!quoted)
        return fail("the remote path holds a NUL byte");
    const std::string& path = *quoted;
    TRY(open_library());
    SshClient client;
    TRY(client.open(target, kUploadIdle));
    std::string cmd = "base64 -d > " + path + " && chmod 755 " + path;
    ssh_channel channel = client.channel();
    if (ssh().channel_request_exec(channel, cmd.c_str()) != SSH_OK)
        return fail("upload exec failed: " + error_text(client.session()));

    std::string encoded = base64_encode(bytes);
    constexpr size_t kPiece = 32 * 1024;
    for (size_t at = 0; at < encoded.size(); at += kPiece) {
        size_t n = std::min(kPiece, encoded.size() - at);
        if (ssh().channel_write(channel, encoded.data() + at, static_cast<uint32_t>(n)) == SSH_ERROR)
            return fail("upload write failed: " + error_text(client.session()));
    }
    if (ssh().channel_send_eof(channel) != SSH_OK)
        return fail("upload shutdown failed: " + error_text(client.session()));

    // The remote command's output is of no use; what counts is its exit
    // status, which arrives around the end of the channel.
    auto deadline = Clock::now() + kUploadExitWait;
    if (!drain(channel, nullptr, kUploadExitWait))
        return fail("upload timed out waiting for remote exit");
    auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now());
    client.set_timeout(std::max(left, std::chrono::seconds(1)));
    int status = ssh().channel_get_exit_status(channel);
    if (status < 0) {
        if (!ssh().channel_is_closed(channel) && Clock::now() >= deadline)
            return fail("upload timed out waiting for remote exit");
        return fail("upload did not report completion");
    }
    if (status != 0)
        return fail(fmt::format("upload exited {}", status));
    client.disconnect();
    return ok();
}

}  // namespace pelunox::ssh_deploy
