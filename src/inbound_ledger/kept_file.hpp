#pragma once
// The parsed content of the ledger files, kept in memory between calls so
// that the router does not read and parse again, for every message, what
// this process wrote itself. A kept value is used only while the file still
// has the version (inode, size, times) it was kept at; a file changed
// behind the process's back is read again.
//
// A file read from disk is kept only once it has settled (see FileVersion):
// an edit within one tick of the file system's clock could leave the stamp
// unchanged. A file this process has just replaced is kept at once: the
// replacement is a new inode, so another writer's replacement or in-place
// edit shows as another version.
//
// Not thread-safe: the caller serialises its calls with the mutex that
// already guards the file's read-modify-write.

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "stores/file_version.hpp"

namespace pelunox::inbound_ledger::detail {

inline constexpr std::chrono::milliseconds kSettle{50};

template <typename T>
class KeptFile {
public:
    // The value of `path`, parsed by `parse(text)` when the file is read;
    // a missing or unreadable file parses as "" and is not kept.
    template <typename Parse>
    T& get(const std::filesystem::path& path, Parse&& parse)
    {
        Slot& slot = slot_of(path.string());
        if (slot.version && stores::version_at(AT_FDCWD, path.c_str()) == slot.version)
            return slot.value;
        slot.version.reset();
        if (auto read = stores::read_versioned(AT_FDCWD, path.c_str())) {
            slot.value = parse(std::string_view(read->second));
            if (read->first.settled(kSettle, std::chrono::system_clock::now()))
                slot.version = read->first;
        } else {
            slot.value = parse(std::string_view());
        }
        return slot.value;
    }

    // The value last returned for `path` is what this process has just
    // written there; `written` is false when the write failed, which leaves
    // the file to be read again.
    void wrote(const std::filesystem::path& path, bool written)
    {
        Slot& slot = slot_of(path.string());
        slot.version = written ? stores::version_at(AT_FDCWD, path.c_str()) : std::nullopt;
    }

private:
    struct Slot {
        std::optional<stores::FileVersion> version;
        T value{};
    };

    // One slot per data folder; an application has one, but a caller may
    // hand it others, so the slots of other folders are let go beyond a few.
    Slot& slot_of(const std::string& key)
    {
        if (slots_.size() >= kMaxSlots && !slots_.contains(key))
            slots_.clear();
        return slots_[key];
    }

    static constexpr size_t kMaxSlots = 8;
    std::unordered_map<std::string, Slot> slots_;
};

}  // namespace pelunox::inbound_ledger::detail
