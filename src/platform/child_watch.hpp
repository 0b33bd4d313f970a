#pragma once
// Internal to the platform module: the thread that notices the exit of
// watched children (Process::watch_exit) through their pidfds, reaps them
// and tells their owners. One thread for the whole process, started by the
// first watch.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "platform/process.hpp"

namespace pelunox::platform::detail {

// What a watched Process and the watcher share. `m` is held for every kill
// and for the reaping, so that a pid is never signalled once it is reaped.
struct ChildShared {
    std::mutex m;
    bool reaped = false;
    std::optional<ExitStatus> status;
};

// Starts watching the child (its pidfd is duplicated); fails where the
// kernel has no pidfds. The id is for `forget`.
Result<std::uint64_t> watch_child(pid_t pid, int pidfd, std::shared_ptr<ChildShared> shared,
                                  std::function<void(ExitStatus)> on_exit);
// Ends a watch; once it returns the callback is not running and will not run
// (unless called from that callback, which then goes on to its end).
void forget_child(std::uint64_t id);

// Kill of the child's whole tree (Process::kill_tree), and the request to
// end it (SIGTERM, Process::terminate_tree); the caller holds the child
// unreaped.
void kill_process_tree(pid_t pid);
void terminate_process_tree(pid_t pid);

// Every child a Process started is held from its start until its reaping
// begins (lifeline.cpp): end_every_child ends the ones held, and the
// watchdog kills their groups when this process ends without doing so.
void child_started(pid_t pid);
void child_reaping(pid_t pid);
// Every process in this user namespace (a descriptor of it), or in one made
// inside it, ends with this process: on an orderly end (end_every_child) and
// however it ends (the watchdog). The namespace is known by its inode, which
// the kernel gives to a new namespace as soon as the old one is gone: so a
// copy of the descriptor is kept here and by the watchdog, which holds the
// namespace, and its number, for as long as it stands for the model's.
void end_with_this_process(int user_namespace);
// Kills them now.
void end_namespace_now(int user_namespace);

// Where the model's processes share no namespace, each confined child leads
// a session of its own which nothing under its gate can leave (setsid() is
// answered without effect): the session (its id is the child's pid) names
// the child and everything it started, a daemon included. Each is held from
// the child's start until the gate sees the last of its processes go, tied
// to the chat session it runs for (may be empty), and ends with this
// process: on an orderly end (end_every_child) and however it ends (the
// watchdog).
void model_session_started(pid_t session, const std::string& chat_session);
void model_session_gone(pid_t session);
// Kills every process of the sessions held for the chat session now.
void end_model_sessions(const std::string& chat_session);
// Whether `session` is one of those held.
bool is_model_session(pid_t session);

}  // namespace pelunox::platform::detail
