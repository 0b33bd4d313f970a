#pragma once
// Confinement of the processes the model starts (its shell commands, the
// commands of skills, the servers of the skills it writes): they run with the
// user's rights, so without this they could reach everything the manager
// keeps for itself. Confined, they cannot read or write the hidden folders
// (the data folder, the folder holding the protection key, the browser
// profiles) and cannot open a TCP connection to the manager's own ports;
// everything else (the workspace, the rest of the home folder, the network)
// stays as it is.
//
// How, on Linux:
// - Files: the child joins the model's user namespace (one for all the
//   model's processes, made at configure) and a mount namespace of its own,
//   and an empty read-only tmpfs covers each hidden folder there (the
//   kept folders, and a working directory inside a hidden one, are bound
//   back in place). Landlock alone
//   cannot do this: it only allows, so denying one folder would mean
//   allowing each of its siblings and every ancestor's entries one by one,
//   and then nothing new could be created in those ancestors (/tmp, the home
//   folder, ~/.config).
// - Landlock (ABI 1+) seals that: a process under a Landlock domain that
//   handles file access can no longer mount or unmount (the tmpfs stays), nor
//   look into processes outside its domain (/proc/<manager>/root, /fd,
//   /environ, ptrace); from ABI 6 it cannot signal them either. The file
//   rule itself allows everything beneath "/".
// - Network (Landlock ABI 4+): every TCP port may be connected to but the
//   manager's own.
// Both parts must hold for the confinement to count as active; status()
// says what holds and why not.
//
// Building the ruleset (a rule for each of some 65,000 open ports) and
// proving it in two test children takes a good part of a second; a manager
// sets it up with configure_later(), off its start, and the first confined
// spawn (or status()) waits until it is ready. A spawn asked to be confined gets the parts
// that hold (none: it runs as before; the guard asks about commands that
// name what is left open); a child that cannot apply them is not started at
// all.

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
    // TCP ports they cannot connect to, on any address.
    std::vector<std::uint16_t> ports;
    // False: the policy is recorded (the guard's fallback reads it) and
    // nothing is confined, as on a kernel without the means.
    bool enforce = true;
    // A block of closed ports besides (the one the manager's services take
    // their ports from).
    PortRange port_range;
};

struct Status {
    // Files and network are both confined.
    bool active = false;
    // The hidden folders are covered (namespaces and Landlock work here).
    bool files = false;
    // The manager's ports are closed to the confined processes.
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
// processes started from now on cannot connect to them either. Those that
// run already keep the ports they had, since a Landlock domain cannot be
// narrowed from outside; hence the ports known up front belong in the
// policy. The ruleset is rebuilt on a thread of its own, as for
// configure_later(); ports closed already are left as they are.
void close_ports(const std::vector<std::uint16_t>& ports);

// What the last configure found (not active before the first).
Status status();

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

// In the child, after fork: applies the plan. 0, or the errno of the step
// that failed (the child must then not exec).
int apply_in_child(const ChildPlan& plan);

// For the tests of a system that refuses this user a namespace of its own
// (an AppArmor rule, unshare failing): while true, the next configure finds
// the namespaces refused. Only code in this process can set it.
void refuse_user_namespaces_for_tests(bool refuse);

}  // namespace detail

}  // namespace pelunox::platform::confine
