#pragma once
// Child processes on Linux: start a program with pipes, read its output,
// write its input, wait with a time limit, and kill its whole process tree.
//
// Every child starts as the leader of a session of its own (setsid), so the
// child and everything it starts share one process group whose id is the
// child's pid. kill_tree() signals that group and, besides, every process
// found under /proc that descends from the child or still belongs to its
// session (a grandchild that moved to a group of its own is reached that way
// too). Kills are only ever sent while the child is unreaped: until it is
// reaped its pid, and with it the group id, cannot be given to another
// process. That is why noticing the exit (exit_status, wait_exit: they do not
// reap) is separate from reaping (reap); after reap() kill_tree() does
// nothing.
//
// The child gets the parent's environment (minus and plus what the options
// say; a process of the model's only the names of an allow list), signal dispositions reset to their defaults, an empty signal mask and
// no descriptors beyond the three standard ones.
//
//   platform::SpawnOptions o;
//   o.program = "git";  o.args = {"status"};  o.cwd = repo;
//   auto r = platform::run_captured(o, {.timeout = 30s});
//   // r->out.text(), r->status->code, r->timed_out ...
//
// For asynchronous users: take the pipe ends (take_stdout ...) into
// descriptors of the event loop and watch exit_fd() for the exit, or let
// watch_exit() reap the child the moment it exits and say so.
//
// A program that must end what its children started when it ends in order
// keeps a ChildTrees and names it in CaptureOptions::trees: the run is held
// there while it lasts, and so is what it left running in its session.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace pelunox::platform {

namespace detail {
struct ChildShared;
}

// An owned file descriptor, closed on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Append: the stream is written to the end of `SpawnOptions::output_file`,
// which is created (0644) when missing.
enum class Stdio { Null, Pipe, Inherit, Append };

struct SpawnOptions {
    // A path, or a bare name looked up on PATH.
    std::string program;
    // The arguments after the program name, each passed unchanged.
    std::vector<std::string> args;
    // Working directory; inherited when absent.
    std::optional<std::filesystem::path> cwd;
    // Names removed from the inherited environment, and variables set.
    std::vector<std::string> env_remove;
    std::vector<std::pair<std::string, std::string>> env_set;
    Stdio stdin_mode = Stdio::Null;
    // When set, the child's standard input is this descriptor (a file the
    // caller holds open), whatever `stdin_mode` says.
    int stdin_fd = -1;
    Stdio stdout_mode = Stdio::Pipe;
    Stdio stderr_mode = Stdio::Pipe;
    // The file of the Append mode (standard output and error may share it).
    std::filesystem::path output_file;
    // The child is killed (SIGKILL) the moment this process ends, however
    // it ends: a crash or a SIGKILL too, when no destructor runs. For
    // helpers that are of no use to anyone else (a browser on a throwaway
    // profile). The kernel's parent-death signal, armed in the child before
    // the program starts, from a thread that lasts as long as this process
    // (the signal follows the thread that started the child).
    bool end_with_parent = false;
    // A process the model starts (its commands, a skill's server): started
    // under the confinement of platform/confine.hpp when that is active.
    // Once it is, a child that cannot apply it is not started.
    bool confined = false;
    // For a confined child: the command text judged before the start (the
    // programs it names pass the guard's "ask first" rules at their exec,
    // as the user was asked about them).
    std::string judged_command;
    // For a confined child: the chat session it is started for; its
    // processes end with the session (confine::end_session_processes), and
    // /tmp, /var/tmp and /dev/shm are the session's own (see confine.hpp).
    std::string model_session;
    // The environment is built from nothing, as for a process of the
    // model's (see model_environment_passes), then `env_set`: for programs
    // the model reaches through (an MCP server, a plugin's service). A
    // confined child always gets such an environment.
    bool model_environment = false;
};

// Whether the variable `name` of this process's environment is passed to a
// process of the model's: the fixed set (PATH, HOME, USER, LOGNAME, SHELL,
// LANG, LC_*, TERM, TZ, TMPDIR, the proxy variables and the certificates
// they need, the build caches' folders), or a name that
// set_model_environment_names gives. Nothing else of this process's
// environment (the user's agents and multiplexers, its keys, the
// manager's own credential) reaches it.
bool model_environment_passes(std::string_view name);

// The names the user lets through besides (the guard's setting), asked at
// every such start; empty: none.
void set_model_environment_names(std::function<std::vector<std::string>()> names);

struct ExitStatus {
    // The exit status, or 128 + the signal number when a signal ended it
    // (as shells report it).
    int code = 0;
    // The signal that ended the process; 0 when it exited.
    int signal = 0;
    bool success() const { return signal == 0 && code == 0; }
};

// write() that cannot end the process: a pipe whose reader is gone raises
// SIGPIPE, so the signal is blocked for this thread around the write and
// one raised by it is taken off again. The result and errno of write().
ssize_t write_no_sigpipe(int fd, const char* data, size_t n);

class Process {
public:
    // Starts the child; the error names the program and the system's reason.
    static Result<Process> spawn(const SpawnOptions& options);

    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    // A child still unreaped is killed with its tree and reaped.
    ~Process();

    pid_t pid() const { return pid_; }

    // Pipe ends of the parent (-1 when not piped or taken).
    int stdin_fd() const { return stdin_.get(); }
    int stdout_fd() const { return stdout_.get(); }
    int stderr_fd() const { return stderr_.get(); }
    UniqueFd take_stdin() { return std::move(stdin_); }
    UniqueFd take_stdout() { return std::move(stdout_); }
    UniqueFd take_stderr() { return std::move(stderr_); }
    // Writes all of `data` to the child's standard input (blocking).
    Result<void> write_stdin(std::string_view data);
    void close_stdin() { stdin_.reset(); }

    // Readable once the child has exited (a pidfd); -1 where the kernel has
    // none.
    int exit_fd() const { return exit_fd_.get(); }

    // The exit status when the child has exited, without waiting or reaping.
    Result<std::optional<ExitStatus>> exit_status();
    // Waits for the exit up to `limit` (without end when absent); does not reap.
    Result<std::optional<ExitStatus>> wait_exit(std::optional<std::chrono::milliseconds> limit);
    // Kills the child and every process of its tree (SIGKILL). Does nothing
    // once the child is reaped.
    void kill_tree();
    // Asks the child's process group to end (SIGTERM). Does nothing once the
    // child is reaped.
    void terminate_group();
    // Asks the child and every process of its tree to end (SIGTERM): the
    // group, and the descendants and session members kill_tree would reach.
    // Does nothing once the child is reaped.
    void terminate_tree();
    // Reaps the child, waiting for its exit when needed.
    Result<ExitStatus> reap();
    bool reaped() const;

    // For a child that lives on its own (a server): the moment it exits,
    // what is left of its tree is killed, the child is reaped, and
    // `on_exit` is called once with its status, on a thread of this module,
    // so it must hand the news on (post it to the owner's executor) rather
    // than wait for the owner. The other calls keep working (exit_status
    // gives the status, kill_tree does nothing once the child is reaped).
    // Dropping the Process ends the watch: the callback is not running and
    // will not run once the destructor returns. Fails where the kernel has
    // no process descriptors, or when the child is already watched.
    Result<void> watch_exit(std::function<void(ExitStatus)> on_exit);

private:
    Process() = default;
    void release_resources();
    // Takes over the watcher's news: the child is reaped when it says so.
    void catch_up();

    pid_t pid_ = -1;
    bool reaped_ = false;
    std::optional<ExitStatus> status_;
    UniqueFd stdin_, stdout_, stderr_, exit_fd_;
    // Shared with the watcher once watch_exit was called.
    std::shared_ptr<detail::ChildShared> shared_;
    std::uint64_t watch_id_ = 0;
};

// Every child that a Process started and that is not reaped yet is ended
// with its tree, so that nothing outlives this process: on an orderly exit
// by end_every_child (SIGTERM, up to `grace` for the children to exit, then
// SIGKILL for what is left, the children's ends waited for); however this
// process ends (a crash or a SIGKILL too) by a watchdog process, which
// ends each such child's process group (SIGTERM, SIGKILL a second later at
// the most) within a second and a half of this process's end. The children are not reaped here: their owners do that.
void end_every_child(std::chrono::milliseconds grace);

// One captured output stream: everything when it fits, else its head and its
// tail with the number of bytes cut between them.
struct CapturedStream {
    std::string head;
    std::string tail;
    uint64_t cut_bytes = 0;

    // head + tail, with "\n[... N bytes of output cut ...]\n" between them
    // when something was cut; the cut never splits a UTF-8 character.
    std::string text() const;
    bool empty() const { return head.empty() && tail.empty(); }
};

// The process trees that a program's tools started and that still run: each
// child of run_captured while it runs, and, once its leader has ended, its
// session while members of it still run (a command sent to the background,
// `server &`). An orderly end of the program calls end_all, which asks each
// tree to end, kills what is left after a grace and waits until the runs
// have reaped their children. Thread-safe.
//
// A process that leaves its session (setsid again, as a daemon does) is no
// longer reached once the command that started it has ended.
class ChildTrees {
public:
    using Ticket = std::uint64_t;

    ChildTrees() = default;
    ChildTrees(const ChildTrees&) = delete;
    ChildTrees& operator=(const ChildTrees&) = delete;
    // Kills the kept sessions (the runs still held must have let go).
    ~ChildTrees();

    // Holds a running child, which its owner keeps unreaped until it lets
    // go; 0, holding nothing, once end_all has begun: the owner ends the
    // child itself.
    Ticket hold(Process& child);
    // Lets the child go. An exited child is reaped here, under the
    // registry's lock (so that no signal of end_all meets a reaped pid),
    // unless members of its session still run: then the registry keeps the
    // child, unreaped, and `child` is left empty. While the leader is
    // unreaped its number cannot name another session, so each kept session
    // is reached without doubt; it is reaped once the session is empty.
    // A child that has not exited is left to its owner.
    void release(Ticket ticket, Process& child);

    // Refuses new children from now on; sends SIGTERM to every held tree
    // and every kept session, gives them up to `grace` to end, then kills
    // what is left (SIGKILL, Process::kill_tree) and waits up to `limit` for
    // the owners to let their children go.
    void end_all(std::chrono::milliseconds grace, std::chrono::milliseconds limit);

    // Held children plus kept sessions that still have a member.
    size_t running();
    // Whether end_all has begun.
    bool ending() const;

private:
    // Reaps the kept leaders whose sessions have no running member left.
    void prune_locked();

    mutable std::mutex m_;
    std::condition_variable released_;
    std::map<Ticket, Process*> held_;
    std::vector<Process> kept_;
    Ticket next_ = 1;
    bool ending_ = false;
};

struct CaptureOptions {
    // Written to the child's standard input (when it is a pipe), which is then
    // closed.
    std::string stdin_data;
    // Kill the tree after this long; no limit when absent.
    std::optional<std::chrono::milliseconds> timeout;
    // Asked once per polling pass; true kills the tree.
    std::function<bool()> cancelled;
    // On a time-out or a cancel: when set, the child's group first gets
    // SIGTERM and this long to end before the tree is killed.
    std::optional<std::chrono::milliseconds> term_grace;
    // How often the cancel flag is asked while nothing else happens.
    std::chrono::milliseconds poll_interval{50};
    // After the exit, how long to wait for the pipes to close (a background
    // descendant may hold them) before the tree is killed again.
    std::chrono::milliseconds drain_grace{2000};
    // Per stream: bytes kept from the start and from the end.
    size_t keep_head = 4 * 1024 * 1024;
    size_t keep_tail = 4 * 1024 * 1024;
    // When set, the run is held there while it lasts (see ChildTrees); once
    // the registry is ending the run fails: nothing starts, or what started
    // is killed at once.
    std::shared_ptr<ChildTrees> trees;
};

struct CaptureResult {
    CapturedStream out;
    CapturedStream err;
    // Present when the child ended by itself; absent after a kill.
    std::optional<ExitStatus> status;
    bool timed_out = false;
    bool cancelled = false;
};

// Runs a child to its end and collects its output; blocks the calling thread
// for at most the time limit plus the drain grace (plus a short final wait).
// Nothing outlives the call: the child is reaped and the pipes are closed.
Result<CaptureResult> run_captured(const SpawnOptions& options, const CaptureOptions& capture);

// The shell that runs command lines: PELUNOX_SHELL when set and not blank,
// else bash found on PATH, else /bin/sh.
std::string shell_path();
// The arguments that make that shell run one command line ("-c", line; for
// PowerShell "-NoLogo", "-NoProfile", "-NonInteractive", "-Command", line).
std::vector<std::string> shell_args(std::string_view command_line);

}  // namespace pelunox::platform
