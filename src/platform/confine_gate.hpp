#pragma once
// The gate of the model's processes: a seccomp filter that every confined
// child installs before its program starts, and the manager's side of it.
//
// The filter refuses, in the kernel, every kind of socket but the plain
// ones (Unix, netlink, TCP, UDP and ping over IPv4 and IPv6: MPTCP, SCTP,
// raw, packet and the other families are refused), io_uring (whose
// requests pass no system call the filter could see), a TCP connection
// made by a first send (MSG_FASTOPEN), a filter of the child's own that
// would take the notifications below for itself, and signals aimed at the
// manager. connect() and bind() are handed to the manager, which reads the
// address from the child and refuses the manager's own ports on any
// address; it then connects or binds the child's socket itself with the
// address it checked, so that nothing the child changes after the check
// counts. execve() and execveat() are handed over too when a judge is set:
// the program and its arguments are judged where they are run, whatever
// spelling started them; a program whose arguments a rule looks at runs only
// when nothing but the caller can change them between the judgement and the
// kernel's own reading (see ExecRules). Where the model's processes share no namespace,
// setsid() is answered too: it succeeds without effect (the caller's pid is
// returned), so the session the child leads names all it starts.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <linux/filter.h>

namespace pelunox::platform::confine::gate {

// The filter a child installs: built by the parent (no allocation in the
// child). `exec` hands execve/execveat to the manager; `manager` is the pid
// the child may not signal; `keep_session` keeps every process under it in
// the session it started in.
struct Filter {
    std::vector<sock_filter> code;
    sock_fprog prog{};
};
std::shared_ptr<Filter> build_filter(bool exec, pid_t manager, bool keep_session = false);

// In the child (system calls only): installs the filter with a listener and
// sends the listener through `sock` (one end of a socketpair). 0 or errno.
int install_in_child(const Filter& f, int sock);

// Whether a TCP port is one of the manager's (asked at each connect and
// bind, so ports closed later hold for processes already running).
using PortTest = std::function<bool(std::uint16_t)>;
// A refusal of the program about to run (argv[0] is its file name without
// folders, the rest its arguments), or nothing.
using ExecJudge = std::function<std::optional<std::string>(const std::vector<std::string>& argv)>;
// Whether the judge may refuse the program of that file name for some
// arguments and let it run with others (empty: every program).
using ArgumentTest = std::function<bool(const std::string& name)>;

// How the programs run are judged. The arguments of a program that
// `arguments_matter` names are read once by the gate and once more by the
// kernel, so they are judged only when no one else can change them in
// between: the caller is its process's only thread, shares its memory with
// no process but its parent waiting in vfork() for it (single-threaded),
// and the path, the argument list and its strings lie in private memory
// that no file the model's processes may write backs. The filter refuses
// process_vm_writev; `memory_sealed` says that /proc/<pid>/mem cannot be
// opened for writing either (Landlock's write rules or a read-only /proc).
// Otherwise the program is refused (EPERM), and the caller told why.
struct ExecRules {
    ExecJudge judge;
    ArgumentTest arguments_matter;
    bool memory_sealed = false;
};

// In the parent, after fork: receives the child's listener from `sock` and
// watches it from the gate's thread until every process under the filter
// has ended. The first exec of `root` (the program the manager starts) is
// let through unjudged. False when the child sent none (it failed before).
// `refuse_abstract`: a connection to an abstract Unix socket is refused
// (where Landlock cannot scope them).
// `shut_folders`: a connection to a Unix socket inside them is refused.
// `ended` is called (on the gate's thread) once every process under the
// filter has ended and been reaped.
bool watch(int sock, pid_t root, PortTest ports, ExecRules exec, bool refuse_abstract,
           std::vector<std::filesystem::path> shut_folders = {}, std::function<void()> ended = {});

// Whether this kernel has what the gate needs (user notification, a
// descriptor taken from another process); the reason when not.
std::optional<std::string> missing();

// For the tests: the notifications answered so far.
std::uint64_t answered();

}  // namespace pelunox::platform::confine::gate
