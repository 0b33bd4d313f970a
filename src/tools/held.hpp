#pragma once
// What a file tool acts on, opened once: the file or folder is opened
// without following /proc's magic links, then judged by what it is (the
// kernel's name for it and its identity, see ManagerFolders::judge) before
// one byte passes through the descriptor. A file to be written is made in
// its folder, held open, and put in place by a rename within that folder:
// no name is looked up twice.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

#include "platform/held_files.hpp"
#include "platform/process.hpp"

namespace pelunox::tools {

class ManagerFolders;

struct Opened {
    platform::UniqueFd fd;
    std::filesystem::path real;  // the kernel's name for it when it was judged
    struct stat st {};
};

// A name in a held folder. `follow`ed, a link there was followed by hand to
// the folder and name it leads to (a dangling one to where it points).
struct Place {
    platform::UniqueFd folder;
    std::string name;
    std::filesystem::path real;           // the folder's real location and the name
    std::optional<struct stat> existing;  // what lies there now, unfollowed
};

// Why a tool did not get what it asked for: the guard's refusal (the tool's
// whole answer), or the system's error.
struct NotHeld {
    std::string refused;
    std::error_code error;
    // The refusal, or `prefix` and the error's message.
    std::string answer(std::string_view prefix) const;
};

template <typename T>
using Holding = tl::expected<T, NotHeld>;

namespace held {

using platform::held::open_at;
using platform::held::read_all;

// Writes `content` as the place's file: a fresh file in the held folder,
// synced, then renamed over the name. An existing file keeps its mode.
tl::expected<void, std::error_code> replace(const Place& place, std::string_view content);
// The same with the bytes of the regular file open on `from`, copied by the
// kernel piece by piece; the bytes copied.
tl::expected<uint64_t, std::error_code> replace_from(const Place& place, int from);

}  // namespace held

}  // namespace pelunox::tools
