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
// `guard_signals` (where Landlock does not keep the model's signals among
// its processes): a file's owner is the caller alone (F_SETOWN, F_SETOWN_EX
// judged by the gate; O_ASYNC, FIOASYNC, FIOSETOWN and SIOCSPGRP refused),
// and kill() and its kin, pidfd_open and pidfd_send_signal reach the
// caller's own processes only (of its session or its namespace).
// `judge_datagrams` (where Landlock does not judge the Unix sockets a
// process reaches by their paths): every datagram sent with an address
// (sendto() with one, sendmsg() and sendmmsg()) is sent by the gate, its
// destination judged as connect()'s (see watch), its bytes, control data
// and descriptors those it read; explicit credentials are refused there.
std::shared_ptr<Filter> build_filter(bool exec, pid_t manager, bool keep_session = false, bool guard_signals = false,
                                     bool judge_datagrams = false);

// In the child (system calls only): installs the filter with a listener,
// writes the listener's number to `sock` (one end of a socketpair) for the
// parent to take, and holds it until the parent says it has. 0 or errno.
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
// `same_as`: given the program's file (open for reading), the name of a
// program it is a copy of (the same bytes), judged as that one too.
// A program whose arguments matter runs only without the variables the
// system's loader reads (LD_PRELOAD, LD_AUDIT, LD_LIBRARY_PATH, ...):
// code the loader ran first could change them after the judgement.
using ProgramTwin = std::function<std::optional<std::string>(int fd)>;
struct ExecRules {
    ExecJudge judge;
    ArgumentTest arguments_matter;
    ProgramTwin same_as;
    bool memory_sealed = false;
};

// In the parent, after fork: takes the child's listener (by the number it
// writes to `sock`, from the process `root`) and
// watches it from the gate's thread until every process under the filter
// has ended. The first exec of `root` (the program the manager starts) is
// let through unjudged. False when the child sent none (it failed before).
// `refuse_abstract`: a connection to an abstract Unix socket is refused
// (where Landlock cannot scope them).
// A connection to a Unix socket by its path is judged in the caller's own
// view of the files (its root, its working folder, its /proc/self): only a
// socket inside `own_folders`, inside a temporary folder mounted for the
// model's processes alone, or one of the system's name services (see
// kSystemSockets) is reached, and the gate connects the caller's socket to
// the very file it judged. A socket of the user's session (a terminal
// multiplexer's, the ssh agent's, the bus's, the display's) is refused
// (EACCES) wherever it lies and however its path is spelt.
// `ended` is called (on the gate's thread) once every process under the
// filter has ended and been reaped.
bool watch(int sock, pid_t root, PortTest ports, ExecRules exec, bool refuse_abstract,
           std::vector<std::filesystem::path> own_folders = {}, std::function<void()> ended = {});

// The system's name services any confined process may reach by a Unix
// socket: the sockets, and the folders whose sockets are theirs.
std::vector<std::string> system_sockets();

// Whether this kernel has what the gate needs (user notification, a
// descriptor taken from another process); the reason when not.
std::optional<std::string> missing();

// For the tests: the notifications answered so far.
std::uint64_t answered();

}  // namespace pelunox::platform::confine::gate
