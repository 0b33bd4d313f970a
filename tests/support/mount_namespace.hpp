#pragma once
// How a test gets a mount namespace of its own, to mount a small tmpfs (a
// full disk) or a read-only folder over a path without touching the
// machine's.

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace pelunox::test {

// The unshare command that gives a mount namespace here: with a user
// namespace for an ordinary user (and for root where allowed), else a
// plain one for root; empty when neither can be had.
inline std::string mount_namespace_command()
{
    if (std::system("unshare -rm true > /dev/null 2>&1") == 0)
        return "unshare -rm";
    if (::geteuid() == 0 && std::system("unshare -m true > /dev/null 2>&1") == 0)
        return "unshare -m";
    return {};
}

}  // namespace pelunox::test
