/*
 * Traces a TCP connection back to the local processes that hold its client socket, then decides
 * whether one of them belongs to the model. Endpoints become the text /proc/net prints, matching
 * rows give socket inodes, and descriptor links under /proc/<pid>/fd turn those into pids. Each
 * pid is tested by namespace, then session, then ancestry. The ancestry test relies on a
 * mutex-guarded set of pids that the two detail functions add to and remove from.
 */
#include "platform/peer_process.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "platform/child_watch.hpp"
#include "platform/confine.hpp"

namespace pelunox::platform {

namespace {

std::mutex& model_mutex()
{
    // Allocated and never freed, as is the set below, so both stay usable by code that still runs
    // while static objects are destroyed at exit.
    static std::mutex& m = *new std::mutex;
    return m;
}

std::set<pid_t>& model_children()
{
    static auto& s = *new std::set<pid_t>;
    return s;
}

// An endpoint as /proc/net/tcp prints it: the address's 32-bit words in
// this machine's byte order as hex, a colon, the port as hex.
struct ProcEndpoint {
    std::string v4;  // empty for an IPv6 address that is not IPv4-mapped
    std::string v6;
};

std::optional<ProcEndpoint> proc_endpoint(const std::string& address, std::uint16_t port)
{
    ProcEndpoint e;
    in_addr a4{};
    in6_addr a6{};
    if (::inet_pton(AF_INET, address.c_str(), &a4) == 1) {
        e.v4 = fmt::format("{:08X}:{:04X}", a4.s_addr, port);
        // Builds the mapped form ::ffff:a.b.c.d, because an IPv6 socket that carries IPv4 traffic
        // is listed in the tcp6 table under that form.
        std::memset(&a6, 0, sizeof a6);
        a6.s6_addr[10] = a6.s6_addr[11] = 0xff;
        std::memcpy(&a6.s6_addr[12], &a4, 4);
    } else if (::inet_pton(AF_INET6, address.c_str(), &a6) == 1) {
        // A server listening on [::] sees an IPv4 client as mapped, yet the client's own socket
        // may be plain IPv4 and so listed in the tcp table.
        if (IN6_IS_ADDR_V4MAPPED(&a6)) {
            std::memcpy(&a4, &a6.s6_addr[12], 4);
            e.v4 = fmt::format("{:08X}:{:04X}", a4.s_addr, port);
        }
    } else {
        return std::nullopt;
    }
    std::uint32_t words[4];
    std::memcpy(words, a6.s6_addr, sizeof words);
    e.v6 = fmt::format("{:08X}{:08X}{:08X}{:08X}:{:04X}", words[0], words[1], words[2], words[3], port);
    return e;
}

// The inodes of the sockets in `table` whose local and remote endpoints are
// the ones given.
void find_inodes(const char* table, const std::string& local, const std::string& remote, std::set<std::string>& out)
{
    if (local.empty())
        return;
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string sl, loc, rem, st, queues, timer, retr, uid, timeout, inode;
        if (!(fields >> sl >> loc >> rem >> st >> queues >> timer >> retr >> uid >> timeout >> inode))
            continue;
        // A connection within this machine has two rows with the endpoints swapped, and the order
        // of the comparison picks the client's. Inode 0 marks a socket no process holds any more,
        // such as one in TIME_WAIT.
        if (loc == local && rem == remote && inode != "0")
            out.insert(inode);
    }
}

// For "42 (a) b) S 7 42 40" the last ")" ends the name, so the parent is 7 and the session 40.
// `session` may be null, and is left untouched on failure.
std::optional<pid_t> parent_of(pid_t pid, pid_t* session)
{
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // pid (comm) state ppid pgrp session ...; comm may hold spaces and ")".
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    long ppid = 0, pgrp = 0, sid = 0;
    if (!(rest >> state >> ppid >> pgrp >> sid))
        return std::nullopt;
    if (session)
        *session = static_cast<pid_t>(sid);
    return static_cast<pid_t>(ppid);
}

}  // namespace

namespace detail {

void note_model_child(pid_t pid)
{
    std::lock_guard lock(model_mutex());
    model_children().insert(pid);
}

void forget_model_child(pid_t pid)
{
    std::lock_guard lock(model_mutex());
    // Once a child is reaped the kernel may reuse its pid, and a stale entry would count an
    // unrelated process as the model's.
    model_children().erase(pid);
}

}  // namespace detail

std::vector<pid_t> tcp_client_processes(const std::string& client_address, std::uint16_t client_port,
                                        const std::string& server_address, std::uint16_t server_port)
{
    auto client = proc_endpoint(client_address, client_port);
    auto server = proc_endpoint(server_address, server_port);
    if (!client || !server)
        return {};
    std::set<std::string> inodes;
    find_inodes("/proc/net/tcp", client->v4, server->v4, inodes);
    find_inodes("/proc/net/tcp6", client->v6, server->v6, inodes);
    std::vector<pid_t> out;
    if (inodes.empty())
        return out;
    std::set<std::string> links;
    for (const auto& i : inodes)
        links.insert("socket:[" + i + "]");
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return out;
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        // Skips names that are not wholly a positive number, such as "self" or "net".
        if (pid <= 0 || *end != '\0')
            continue;
        std::string fd_dir = fmt::format("/proc/{}/fd", pid);
        DIR* fds = ::opendir(fd_dir.c_str());
        // The process may have exited since the listing, or its descriptors may be closed to this
        // user; the scan goes on without it.
        if (!fds)
            continue;
        bool holds = false;
        while (dirent* f = ::readdir(fds)) {
            if (f->d_name[0] == '.')
                continue;
            char target[64];
            std::string link = fd_dir + "/" + f->d_name;
            // readlink adds no terminator, hence the spare byte. Longer targets are cut at 63
            // characters, which cannot produce a false match, since a socket link is far shorter.
            ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            target[n] = '\0';
            if (links.contains(target)) {
                holds = true;
                break;
            }
        }
        ::closedir(fds);
        if (holds)
            out.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return out;
}

bool started_by_model(pid_t pid)
{
    // Where the model's processes share a namespace, however far they went.
    if (confine::in_model_namespace(pid))
        return true;
    // Works on a copy, so the lock is not held during the /proc reads below.
    std::set<pid_t> model;
    {
        std::lock_guard lock(model_mutex());
        model = model_children();
    }
    // Without namespaces, the sessions of the model's children (which their
    // processes cannot leave) name them however far they went.
    pid_t own_session = 0;
    if (parent_of(pid, &own_session) && own_session > 0 && detail::is_model_session(own_session))
        return true;
    if (model.empty())
        return false;
    // Up the parents: a model child, or a member of its session.
    for (int depth = 0; pid > 1 && depth < 256; ++depth) {
        // With 500 noted as a child that leads its own session, its grandchild 520 matches at once
        // through session 500, even if the process between them has exited and 520 was
        // re-parented. Otherwise the walk climbs until it reaches pid 1 or an unreadable process,
        // and the depth limit bounds it while /proc changes underneath.
        if (model.contains(pid))
            return true;
        pid_t session = 0;
        auto parent = parent_of(pid, &session);
        if (!parent)
            return false;
        if (model.contains(session))
            return true;
        pid = *parent;
    }
    return false;
}

bool connection_from_model(const std::string& client_address, std::uint16_t client_port,
                           const std::string& server_address, std::uint16_t server_port)
{
    for (pid_t pid : tcp_client_processes(client_address, client_port, server_address, server_port))
        if (started_by_model(pid))
            return true;
    return false;
}

}  // namespace pelunox::platform
