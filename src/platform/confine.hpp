#pragma once
// Confinement of the processes the model starts (its shell commands, the
// commands of skills, the servers of the skills it writes): they run with the
// user's rights, so without this they could reach everything the manager
// keeps for itself and the user's desktop. Confined, they cannot read or
// write the hidden folders (the data folder, the folder holding the
// protection key, the browser profiles) nor the files a secret rule names,
// cannot reach the manager's own ports by any kind of socket nor bind them,
// cannot reach the session bus, the display, an abstract Unix socket of
// the user's session nor any Unix socket but those of their own world and
// the system's name services, hold no capability over the system and
// signal none of the user's processes, write only to their working folder,
// their own temporary folder and the build caches (the rest of the home
// folder is read-only to them), and every program they run is judged where
// it is run. Each chat session's processes have temporary folders of their
// own: in their mount namespace /tmp, /var/tmp and /dev/shm are bound to
// folders of the session's (a working folder or cache that lies in them
// bound back in place); without namespaces TMPDIR names the session's
// folder, the only temporary folder they may write. The user's files in the
// system's temporary folders are out of their reach as any other file is.
//
// How, on Linux:
// - Files: the child joins the model's user namespace (one for all the
//   model's processes, made at configure) and a mount namespace of its own,
//   and an empty read-only tmpfs covers each hidden folder there (the
//   kept folders, and a working directory inside a hidden one, are bound
//   back in place); so are the desktop's socket folders, and an empty
//   read-only file covers each secret file.
// - Landlock (ABI 1+) seals that: a process under a Landlock domain that
//   handles file access can no longer mount or unmount (the tmpfs stays), nor
//   look into processes outside its domain (/proc/<manager>/root, /fd,
//   /environ, ptrace); from ABI 6 it cannot signal them nor reach an
//   abstract Unix socket outside its domain. Its rules, few and made for each
//   child, allow reading beneath "/" and writing beneath the working
//   folder, the session's temporary folders, the caches and the kept folders
//   only.
// - The gate (confine_gate.hpp, seccomp): the kinds of socket, connections
//   and binds to the manager's ports on any address, the programs run.
// Where the kernel offers less: without user namespaces Landlock's rules
// leave the hidden folders out (a rule for each of their siblings and their
// ancestors' siblings: nothing new can be made directly in those
// ancestors) and every child gives up every capability for good (root's
// too); without Landlock the covers are sealed by a child that gives up
// every capability, the manager is made undumpable, and the gate keeps a
// file's owner and the process descriptors to the caller's own processes
// (as it does wherever Landlock cannot scope signals). status() says what
// holds and why not, and what each promise rests on.
//
// Making the model's namespace and proving the set-up in a test child
// takes a while; a manager sets it up with configure_later(), off its
// start, and the first confined spawn (or status()) waits until it is
// ready. A test child that does not answer within its time limit is killed
// and reaped, and the part it proves counted as not holding. A spawn asked
// to be confined gets the parts that hold (none: it runs as before; the
// guard asks about commands that name what is left open); a child that
// cannot apply them is not started at all.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ports.hpp"

namespace pelunox::platform::confine {

struct Policy {
    // Folders the confined processes can neither read nor write; a missing
    // one is made (0700) so that it is covered from the start.
    std::vector<std::filesystem::path> hidden;
    // Folders inside the hidden ones that stay reachable (read and write),
    // asked at every start of a confined process, as they may appear later
    // (the skills' folders, whose commands the model runs).
    std::function<std::vector<std::filesystem::path>()> kept;
    // Ports they can neither connect to nor bind, by any kind of socket, on
    // any address.
    std::vector<std::uint16_t> ports;
    // False: the policy is recorded (the guard's fallback reads it) and
    // nothing is confined, as on a kernel without the means.
    bool enforce = true;
    // A block of closed ports besides (the one the manager's services take
    // their ports from).
    PortRange port_range;
    // Folders of the desktop covered as the hidden ones are, when they exist
    // (the session bus's runtime folder, the display's sockets); never made
    // nor changed.
    std::vector<std::filesystem::path> covered;
    // Where the processes may write besides their working folder and their
    // session's temporary folder (the build caches); the missing ones are
    // left out.
    std::vector<std::filesystem::path> writable;
    // Files hidden as the folders are (those the guard's denied path rules
    // name), asked at every start: reads of them find an empty file, writes
    // are refused.
    std::function<std::vector<std::filesystem::path>()> secret_files;
    // Where each chat session's temporary folder is made (one folder each,
    // removed with the session); empty: a folder of this process's own in
    // the system's temporary folder, removed when it exits.
    std::filesystem::path temp_root;
};

struct Status {
    // Files and network are both confined.
    bool active = false;
    // The hidden folders are out of reach (see files_how).
    bool files = false;
    // The manager's ports are closed to the confined processes, and the
    // kinds of socket that could reach them refused (the gate holds).
    bool network = false;
    // The kernel's Landlock ABI; 0 when it has none (or it is switched off).
    int landlock_abi = 0;
    // What is covered: the folders (canonical) and the ports; and the kept
    // folders inside them that stay reachable, as they are when asked.
    std::vector<std::string> hidden;
    std::vector<std::string> kept;
    std::vector<std::uint16_t> ports;
    PortRange port_range;
    // Why a part does not hold, in plain words; empty when active. The
    // reasons of each part alone (empty when it holds).
    std::string reason;
    std::string files_reason;
    std::string network_reason;
    // How the folders are hidden, in plain words (when they are).
    std::string files_how;
    // Writes limited to the working folder, the session's temporary folder
    // and `writable` (the rest of the home folder read-only).
    bool writes = false;
    std::string writes_reason;
    // The home folder read-only to them (but the caches and the working
    // folder): with `writes`, and without Landlock through the namespaces.
    bool home_read_only = false;
    // Where they may write besides their working folder and their own
    // temporary folder (the build caches that exist).
    std::vector<std::string> writable;
    // Their temporary folders: "session" (/tmp, /var/tmp and /dev/shm are
    // folders of their chat session's own, in their namespace), "tmpdir"
    // (no namespaces: the folder TMPDIR names is the session's own and the
    // only temporary folder they may write; the system's are read-only to
    // them) or "" (the system's, shared with the user). `temp_root` holds
    // the sessions' folders.
    std::string temp;
    std::string temp_root;
    // The session bus, the display and the abstract Unix sockets out of
    // reach; the desktop's folders covered.
    bool desktop = false;
    std::string desktop_reason;
    std::vector<std::string> covered;
    // The programs run are judged where they are run (set_exec_judge).
    bool exec = false;
    std::string exec_reason;
    // How the model's processes are ended with their chat session and with
    // the manager, a daemon among them: "namespace" (each session's share a
    // user namespace of its own), "session" (each command's stay in the
    // session it leads, kept there by the gate) or "" (not beyond the
    // command's own process).
    std::string ends;
    // With `exec`: what keeps the programs refused whatever their arguments
    // from running besides the judge, so that no switch of the path after
    // its reading runs one: "landlock" (neither run nor read), "bind" (bound
    // in place without the right to run) or "" (the judge alone).
    std::string refused_by;
    // With `exec`: no other process of the model's can change a program's
    // arguments once the judge has read them (see set_exec_judge); where
    // false, the programs a rule judges by their arguments are refused.
    bool arguments = false;
    // What keeps the Unix sockets of the user's session (a terminal
    // multiplexer's, the ssh agent's, the bus's, the display's) from them:
    // "gate" (only sockets inside their own world and the system's name
    // services are reached, judged in their own view of the files) or "".
    std::string sockets;
    // Why they hold no capability over the system, run as root too:
    // "namespace" (theirs hold inside a user namespace of their own only),
    // "dropped" (every one given up for good) or "".
    std::string capabilities;
    // What keeps their signals (a file's SIGIO among them, a process
    // descriptor's) from the manager and the user's processes: "landlock"
    // (its scopes, ABI 6), "gate" (a file's owner is the caller alone, no
    // O_ASYNC, kill() and process descriptors toward their own processes
    // only) or "".
    std::string signals;
};

// The kernel's Landlock ABI version (0 when none).
int landlock_abi();

// Sets the policy for every confined spawn from now on and proves it: a
// child is forked under it and checks that each hidden folder is covered.
// Returns what holds. Thread-safe; a later call replaces the policy.
Status configure(const Policy& policy);

// The same, built on a thread of its own: returns at once, and every
// confined spawn, status() and in_model_namespace() wait until it is done;
// `done` (on that thread) is told what holds.
void configure_later(const Policy& policy, std::function<void(const Status&)> done = {});

// Closes more ports (a service's port chosen after the set-up): confined
// processes cannot connect to them nor bind them from now on, those that
// run already included (the gate asks the closed ports at each call). The
// record is updated on a thread of its own, as for configure_later(); ports
// closed already are left as they are.
void close_ports(const std::vector<std::uint16_t>& ports);

// What the last configure found (not active before the first).
Status status();

// The judge of every program a confined process runs from now on: given
// the program's file name (no folders) and its arguments, and the command
// text judged before the spawn (SpawnOptions::judged_command; may be
// empty), a refusal (told to the process on its standard error, the
// program not started) or nothing. The first program of each spawn (the one
// the manager starts) is not judged here: its command was judged before.
// Empty: none judged.
// The programs it refuses whatever their arguments (where programs are
// looked up: denied ones, and asked ones the spawn's command does not name)
// the kernel refuses to run or read too, so that no program passes the
// judge by changing the path it asked for once the judge has read it, nor
// by running one through the system's loader or a copy.
// `version` tells the judge's rules apart (a new value when they change),
// so that those programs are looked for again only then; empty: at every
// spawn.
using ExecJudge =
    std::function<std::optional<std::string>(const std::vector<std::string>& argv, const std::string& judged)>;
// `arguments_matter` names the programs whose judgement may turn on their
// arguments (a rule on `git push` where `git` may run); empty: every one.
// Such a program runs only where no other process can change its arguments
// between the judge's reading and the kernel's (see gate::ExecRules): one
// started by a process with other threads, or whose arguments lie in
// memory another process shares, is refused, naming why.
using RulesVersion = std::function<std::shared_ptr<const void>()>;
using ArgumentRules = std::function<bool(const std::string& name)>;
void set_exec_judge(ExecJudge judge, RulesVersion version = {}, ArgumentRules arguments_matter = {});

// Ends every process started for the session (SpawnOptions::model_session)
// and what they started, wherever it went (a daemon included): they share
// a user namespace of the session's own inside the model's; where there are
// no namespaces, each child leads a session of processes that the gate
// keeps from leaving it (setsid() succeeds without effect), and those
// sessions are ended.
void end_session_processes(const std::string& session);

// A folder inside a hidden one that the processes started for `session`
// reach as a kept folder (bound back in place, open to write), from its
// next start on, until stop_keeping_for_session: the one subagent worktree
// a repository request works in, and no other session's.
void keep_for_session(const std::string& session, const std::filesystem::path& folder);
void stop_keeping_for_session(const std::string& session, const std::filesystem::path& folder);

// Removes the temporary folder of the session (its processes ended first,
// as end_session_processes does): for a chat session that is deleted.
void remove_session_temp(const std::string& session);

// Where `path` (absolute) lies for the chat session's processes, when
// that differs from this process's view: with namespaces their /tmp,
// /var/tmp and /dev/shm are the session's own folders (made here if they
// are not yet), but for the working folder `cwd`, the caches and the kept
// folders, which stay at their own paths. Nothing where the path is the
// same file for both.
std::optional<std::filesystem::path> session_view(const std::string& session, const std::filesystem::path& path,
                                                  const std::optional<std::filesystem::path>& cwd);

// Whether the process runs in the model's user namespace (or one made
// inside it): every confined child joins that one where the folders are
// hidden, and neither it nor anything it starts can leave it.
bool in_model_namespace(pid_t pid);

namespace detail {

// What a confined child does between fork and exec, prepared by the parent
// so that the child makes system calls only.
struct ChildPlan;

// The plan for a child that starts in `cwd` (a working directory inside a
// hidden folder is bound back in place, as the kept folders are); null when
// confinement is not active.
std::shared_ptr<ChildPlan> prepare(const std::optional<std::filesystem::path>& cwd);
// The same, with the command text judged before the start (passed to the
// judge of programs).
std::shared_ptr<ChildPlan> prepare(const std::optional<std::filesystem::path>& cwd, std::string judged);
// And for the processes of a session (empty: none named).
std::shared_ptr<ChildPlan> prepare(const std::optional<std::filesystem::path>& cwd, std::string judged,
                                   const std::string& session);
// And the program the child runs (its path), which the kernel lets run
// even where the judge refuses it by name: its command was judged before.
std::shared_ptr<ChildPlan> prepare(const std::optional<std::filesystem::path>& cwd, std::string judged,
                                   const std::string& session, const std::optional<std::filesystem::path>& program);

// The temporary folder the child's TMPDIR names, as the child sees it
// ("/tmp" where /tmp is the session's own).
std::string temp_folder(const ChildPlan& plan);

// In the child, after fork: applies the plan. 0, or the errno of the step
// that failed (the child must then not exec).
int apply_in_child(const ChildPlan& plan);

// In the parent, right after the fork (before waiting for the child's
// exec): takes the child's gate over, waiting for it up to five seconds.
// `pid` is the child (<= 0: the fork failed). False when the child handed
// no gate over (it failed before, or hangs).
bool after_fork(ChildPlan& plan, pid_t pid);

// For the tests of a system that refuses this user a namespace of its own
// (an AppArmor rule, unshare failing): while true, the next configure finds
// the namespaces refused. Only code in this process can set it.
void refuse_user_namespaces_for_tests(bool refuse);
// The same for a kernel without Landlock.
void refuse_landlock_for_tests(bool refuse);
// While true, the set-up's test children never answer (they wait for
// good): the set-up must give up on them within its time limit.
void stall_probe_for_tests(bool stall);

}  // namespace detail

}  // namespace pelunox::platform::confine
