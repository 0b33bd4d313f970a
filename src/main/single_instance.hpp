#pragma once
// One desktop process per user session. The first start holds an exclusive
// flock on "desktop.lock" in the user's private runtime folder
// ($XDG_RUNTIME_DIR/pelunox, mode 0700) for its whole life and listens on
// the Unix socket "desktop.sock" beside it. A second start connects, hands
// over its working folder and arguments, waits for the receipt and exits
// with status 0 before anything heavy is loaded.
//
// Message: "PLNX", a 32-bit big-endian field count, then each field as a
// 32-bit big-endian byte length and its bytes; field 0 is the working folder
// (empty when unreadable), the rest are the arguments, program path first.
// The receiver answers one byte "k". Only peers of the same user are heard.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.hpp"

namespace pelunox::desktop {

struct Handover {
    std::string cwd;
    std::vector<std::string> args;
    bool operator==(const Handover&) const = default;
};

std::string encode(const Handover& message);
// Nothing for a truncated, oversized or malformed message.
std::optional<Handover> decode(std::string_view bytes);

// The private runtime folder, created 0700 when missing; refused when it is
// not a folder owned by this user.
Result<std::filesystem::path> runtime_dir();

// The first instance's claim: the held lock file.
class Guard {
public:
    Guard() = default;
    explicit Guard(int fd, std::filesystem::path dir) : fd_(fd), dir_(std::move(dir)) {}
    Guard(Guard&& o) noexcept : fd_(std::exchange(o.fd_, -1)), dir_(std::move(o.dir_)) {}
    Guard& operator=(Guard&& o) noexcept;
    ~Guard();
    const std::filesystem::path& dir() const { return dir_; }
    bool held() const { return fd_ >= 0; }
    // Gives up ownership of the held lock's descriptor (-1 when none); the
    // lock stays held by whoever takes it.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
    std::filesystem::path dir_;
};

// The guard when this process is the first instance; nothing when another
// holds it. An error when the runtime folder cannot be used.
Result<std::optional<Guard>> try_claim();

// Sends the message to the running instance, retrying the connection for
// about `wait_ms` while its receiver is not up yet. True once it answered.
bool hand_over(const std::filesystem::path& dir, const Handover& message, int wait_ms = 2000);

// The early guard of the desktop role: returns the claim when this is the
// first instance; otherwise hands the working folder and `argv` (program
// path first) over and ends the process with status 0. A runtime folder
// that cannot be used is reported and start-up goes on unguarded.
Guard ensure(const std::vector<std::string>& argv);

// The running instance's side: accepts hand-overs on its own thread and
// passes each decoded message to the handler (on that thread).
class Receiver {
public:
    Receiver() = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver();

    Result<void> start(const std::filesystem::path& dir, std::function<void(Handover)> handler);
    void stop();

private:
    int listen_fd_ = -1;
    std::filesystem::path socket_path_;
    std::thread thread_;
};

}  // namespace pelunox::desktop
