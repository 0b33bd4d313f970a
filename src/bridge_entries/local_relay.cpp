#include "bridge_entries/local_relay.hpp"

#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

#include "bridge_config/config.hpp"
#include "core/log_file.hpp"
#include "platform/confine.hpp"
#include "platform/process.hpp"
#include "ssh_deploy/binary.hpp"

namespace pelunox::bridge_entries {

namespace {

using namespace std::chrono_literals;
constexpr auto kStartLimit = 10s;

// Reads the relay's standard output until it says it listens or ends.
Result<void> wait_listening(platform::Process& process)
{
    std::string seen;
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (seen.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            return fail("the local relay did not start listening in time");
        pollfd p{process.stdout_fd(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buf[512];
        ssize_t n = ::read(process.stdout_fd(), buf, sizeof buf);
        if (n <= 0)
            break;
        seen.append(buf, static_cast<size_t>(n));
    }
    if (seen.starts_with("listening on "))
        return ok();
    auto status = process.wait_exit(2s);
    int code = status && *status ? (*status)->code : -1;
    // The program has said why on standard error, which is the manager's.
    return fail(fmt::format("the local relay could not start (exit status {})", code));
}

}  // namespace

// Its process's destructor stops the relay.
struct LocalRelay::Running {
    platform::Process process;
    uint16_t port = 0;
    std::string token;
};

LocalRelay::LocalRelay() = default;
LocalRelay::~LocalRelay() = default;

Result<void> LocalRelay::ensure(const std::filesystem::path& data_dir)
{
    auto cfg = bridge_config::BridgeConfig::load(data_dir);
    if (cfg.local_token.empty()) {
        cfg = TRY(bridge_config::BridgeConfig::update(data_dir, [](bridge_config::BridgeConfig& c) {
            if (c.local_token.empty())
                c.local_token = bridge_config::generate_token();
        }));
    }
    std::lock_guard lock(mu_);
    auto& current = running_;
    if (current) {
        auto exited = current->process.exit_status();
        bool alive = exited && !*exited;
        if (alive && current->port == cfg.local_port && current->token == cfg.local_token)
            return ok();
        current.reset();  // stops it
    }
    auto program = TRY(ssh_deploy::resolve_bridge_binary());
    // A port set after the manager started is closed to the model's
    // processes from now on (those closed up front are left as they are).
    platform::confine::close_ports({cfg.local_port});
    platform::SpawnOptions o;
    o.program = program.string();
    // The token travels in the environment, which only this user can read,
    // never on the command line.
    o.env_set = {{"PNX_BRIDGE_BIND", fmt::format("127.0.0.1:{}", cfg.local_port)},
                 {"PNX_BRIDGE_MANAGER_TOKEN", cfg.local_token},
                 {"PNX_BRIDGE_SERVICE", cfg.service()},
                 // It ends with this process, however this process ends.
                 {"PNX_BRIDGE_PARENT", std::to_string(::getpid())}};
    o.stdout_mode = platform::Stdio::Pipe;
    // Its standard error goes to the manager's log as stamped lines, within
    // the log's bound.
    o.stderr_mode = platform::Stdio::Pipe;
    auto process = TRY(platform::Process::spawn(o));
    ::pelunox::log::child_lines_to_log(process.take_stderr().release(), "relay");
    if (auto listening = wait_listening(process); !listening)
        return listening;  // the process is stopped as it goes out of scope
    process.take_stdout();
    // Reaped the moment it exits; the next attempt starts it again.
    (void)process.watch_exit([](platform::ExitStatus) {});
    current = std::make_unique<Running>(Running{std::move(process), cfg.local_port, cfg.local_token});
    return ok();
}

void LocalRelay::stop()
{
    std::lock_guard lock(mu_);
    running_.reset();
}

}  // namespace pelunox::bridge_entries
