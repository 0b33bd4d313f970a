#include "main/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/paths.hpp"

namespace pelunox::desktop {

namespace {

constexpr std::string_view kMagic = "PLNX";
constexpr std::uint32_t kMaxFields = 4096;
constexpr std::size_t kMaxBytes = 1 << 20;

void put_u32(std::string& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xff));
}

std::optional<std::uint32_t> get_u32(std::string_view& in)
{
    if (in.size() < 4)
        return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(in[i]);
    in.remove_prefix(4);
    return v;
}

// The length a message will have once its head and the field lengths seen
// so far are in; nothing while it cannot be told yet.
std::optional<std::size_t> complete_size(std::string_view bytes)
{
    if (bytes.size() < 8)
        return std::nullopt;
    std::string_view rest = bytes.substr(4);
    auto count = get_u32(rest);
    std::size_t size = 8;
    for (std::uint32_t i = 0; i < *count && i < kMaxFields; ++i) {
        auto len = get_u32(rest);
        if (!len)
            return std::nullopt;
        if (*len > rest.size())
            return size + 4 + *len;
        rest.remove_prefix(*len);
        size += 4 + *len;
    }
    return size;
}

sockaddr_un socket_address(const std::filesystem::path& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    return addr;
}

bool write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void set_timeouts(int fd, int ms)
{
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::string current_dir()
{
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string() : cwd.string();
}

}  // namespace

std::string encode(const Handover& message)
{
    std::string out(kMagic);
    put_u32(out, static_cast<std::uint32_t>(message.args.size() + 1));
    auto field = [&](const std::string& f) {
        put_u32(out, static_cast<std::uint32_t>(f.size()));
        out += f;
    };
    field(message.cwd);
    for (const auto& a : message.args)
        field(a);
    return out;
}

std::optional<Handover> decode(std::string_view bytes)
{
    if (bytes.size() > kMaxBytes || bytes.substr(0, 4) != kMagic)
        return std::nullopt;
    bytes.remove_prefix(4);
    auto count = get_u32(bytes);
    if (!count || *count == 0 || *count > kMaxFields)
        return std::nullopt;
    Handover out;
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto len = get_u32(bytes);
        if (!len || *len > bytes.size())
            return std::nullopt;
        std::string field(bytes.substr(0, *len));
        bytes.remove_prefix(*len);
        if (i == 0)
            out.cwd = std::move(field);
        else
            out.args.push_back(std::move(field));
    }
    if (!bytes.empty())
        return std::nullopt;
    return out;
}

Result<std::filesystem::path> runtime_dir() { return paths::private_runtime_dir(); }

Guard& Guard::operator=(Guard&& o) noexcept
{
    if (this != &o) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
        dir_ = std::move(o.dir_);
    }
    return *this;
}

Guard::~Guard()
{
    if (fd_ >= 0)
        ::close(fd_);
}

Result<std::optional<Guard>> try_claim()
{
    auto dir = TRY(runtime_dir());
    auto lock = dir / "desktop.lock";
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fail(fmt::format("cannot open {}: {}", lock.string(), std::strerror(errno)));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return std::optional<Guard>();
        return fail(fmt::format("cannot lock {}: {}", lock.string(), std::strerror(err)));
    }
    return std::optional<Guard>(Guard(fd, dir));
}

bool hand_over(const std::filesystem::path& dir, const Handover& message, int wait_ms)
{
    auto addr = socket_address(dir / "desktop.sock");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (true) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            set_timeouts(fd, 5000);
            char ack = 0;
            bool answered = write_all(fd, encode(message)) && ::recv(fd, &ack, 1, 0) == 1 && ack == 'k';
            ::close(fd);
            return answered;
        }
        ::close(fd);
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

Guard ensure(const std::vector<std::string>& argv)
{
    auto claim = try_claim();
    if (!claim) {
        log::linef("single-instance", "running unguarded: {}", claim.error().message());
        return Guard();
    }
    if (*claim)
        return std::move(**claim);
    auto dir = runtime_dir();
    if (dir)
        (void)hand_over(*dir, Handover{current_dir(), argv});
    std::exit(0);
}

Receiver::~Receiver() { stop(); }

Result<void> Receiver::start(const std::filesystem::path& dir, std::function<void(Handover)> handler)
{
    socket_path_ = dir / "desktop.sock";
    if (socket_path_.string().size() >= sizeof(sockaddr_un{}.sun_path))
        return fail("the runtime folder's path is too long for a socket");
    // The lock is ours, so a socket file left there belongs to a process
    // that has gone.
    ::unlink(socket_path_.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(fmt::format("socket: {}", std::strerror(errno)));
    auto addr = socket_address(socket_path_);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(socket_path_.c_str(), 0600) != 0 ||
        ::listen(fd, 8) != 0) {
        int err = errno;
        ::close(fd);
        return fail(fmt::format("cannot listen on {}: {}", socket_path_.string(), std::strerror(err)));
    }
    listen_fd_ = fd;
    thread_ = std::thread([fd, handler = std::move(handler)] {
        while (true) {
            int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;  // the listening socket was shut down
            }
            ucred cred{};
            socklen_t len = sizeof cred;
            if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
                log::line("single-instance", "refused a hand-over from another user");
                ::close(conn);
                continue;
            }
            set_timeouts(conn, 2000);
            std::string bytes;
            char buf[4096];
            while (bytes.size() <= kMaxBytes) {
                auto want = complete_size(bytes);
                if (want && bytes.size() >= *want)
                    break;
                ssize_t n = ::recv(conn, buf, sizeof buf, 0);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                bytes.append(buf, static_cast<std::size_t>(n));
            }
            auto message = decode(bytes);
            if (message) {
                handler(std::move(*message));
                (void)write_all(conn, "k");
            } else {
                log::line("single-instance", "dropped a malformed hand-over");
            }
            ::close(conn);
        }
    });
    return ok();
}

void Receiver::stop()
{
    if (listen_fd_ >= 0) {
        ::shutdown(listen_fd_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        ::close(listen_fd_);
        listen_fd_ = -1;
        ::unlink(socket_path_.c_str());
    }
}

}  // namespace pelunox::desktop
