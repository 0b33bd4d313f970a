/*
 * Finds which process holds a listening TCP port by reading Linux's /proc in two stages. The
 * socket tables give the inodes of this user's listeners on the port; the descriptors of running
 * processes are then searched for one of those inodes, and the holder's command line must name the
 * expected profile. Nothing is kept between calls, so an answer describes only the moment of the
 * scan.
 */
#include "browser-automation/src/cdp/listener_owner.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pelunox::browser_automation::cdp {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kListenState = "0A";

// Socket inodes of listeners on `port` owned by `uid`, from one
// /proc/net/tcp-style table.
void collect_listeners(const char* table, uint16_t port, uid_t uid, std::vector<std::string>& inodes)
{
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, owner, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> owner >> timeout >> inode))
            continue;
        auto colon = local.rfind(':');
        if (colon == std::string::npos || state != kListenState)
            continue;
        // The table writes ports in hexadecimal: 9222 appears as 2406, for example in
        // 0100007F:2406.
        if (std::stoul(local.substr(colon + 1), nullptr, 16) != port)
            continue;
        if (std::to_string(uid) != owner)
            continue;
        // Spelled like the link target of a socket descriptor in /proc, so the search can compare
        // whole strings.
        inodes.push_back("socket:[" + inode + "]");
    }
}

std::string read_cmdline(const fs::path& proc_dir)
{
    std::ifstream in(proc_dir / "cmdline", std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Arguments in cmdline are separated by NUL bytes and compared whole, so a wanted /tmp/a does not
// match an argument ending in /tmp/ab.
bool cmdline_names_profile(const std::string& cmdline, std::string_view user_data_dir)
{
    const std::string wanted = "--user-data-dir=" + std::string(user_data_dir);
    size_t start = 0;
    while (start < cmdline.size()) {
        size_t end = cmdline.find('\0', start);
        if (end == std::string::npos)
            end = cmdline.size();
        if (std::string_view(cmdline).substr(start, end - start) == wanted)
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

bool listener_is_own_browser(uint16_t port, std::string_view user_data_dir)
{
    return own_browser_listening(port, user_data_dir).has_value();
}

std::optional<int> own_browser_listening(uint16_t port, std::string_view user_data_dir)
{
    std::vector<std::string> inodes;
    collect_listeners("/proc/net/tcp", port, ::getuid(), inodes);
    collect_listeners("/proc/net/tcp6", port, ::getuid(), inodes);
    if (inodes.empty())
        return std::nullopt;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code fd_ec;
        // A descriptor directory that cannot be opened gives an empty loop, and the scan moves on
        // to the next process.
        for (const auto& fd : fs::directory_iterator(entry.path() / "fd", fd_ec)) {
            std::error_code link_ec;
            auto target = fs::read_symlink(fd.path(), link_ec).string();
            if (link_ec)
                continue;
            // Several processes can hold one inherited socket, so a holder whose command line does
            // not match does not end the search.
            for (const std::string& inode : inodes)
                if (target == inode && cmdline_names_profile(read_cmdline(entry.path()), user_data_dir))
                    return std::stoi(name);
        }
    }
    return std::nullopt;
}

}  // namespace pelunox::browser_automation::cdp
