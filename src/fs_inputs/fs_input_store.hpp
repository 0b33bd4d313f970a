#pragma once
// Watched files and folders (the file inputs): an ordered list of entries
// kept in "data/fs_inputs.json" of the data directory as a pretty JSON array.
// The store is a plain value; the application state keeps it behind a lock.
// Every change is written at once; a change whose write fails is undone in
// memory and reported, so memory and file never disagree.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "fs_inputs/fs_event.hpp"

namespace pelunox::fs_inputs {

// One ignored file-name pattern ("*" any run of characters, "?" one).
struct IgnoredFile {
    std::string pattern;  // required
    std::string at;       // when it was added (RFC 3339), "" when unknown

    static Result<IgnoredFile> from_json(const Json& v);
    Json to_json() const;
    bool operator==(const IgnoredFile&) const = default;
};

struct FsInputEntry {
    std::string id;         // required
    std::string kind;       // "file" watches one file; anything else a folder
    std::string title;
    std::string workspace;  // a workspace id
    std::string path;       // absolute, or relative to the workspace's folder
    std::uint64_t interval_secs = 30;
    bool track_new = true;
    bool track_modified = true;
    bool track_deleted = false;
    std::vector<IgnoredFile> ignore;
    bool enabled = true;
    std::string last_event_at;
    std::string last_event_kind;  // "new", "modified" or "deleted"
    std::string last_event_path;
    std::string created_at;
    std::string updated_at;

    static Result<FsInputEntry> from_json(const Json& v);
    Json to_json() const;  // all sixteen members in this order

    // Whether one of the ignore patterns matches the whole file name.
    bool is_ignored(std::string_view name) const;
    // "file <path>" when kind is exactly "file", else "folder <path>".
    std::string summary() const;
    bool operator==(const FsInputEntry&) const = default;
};

enum class IgnoreOutcome { NoEntry, AlreadyPresent, Added };

class FsInputStore {
public:
    FsInputStore() = default;

    // Reads data/fs_inputs.json; a missing or unreadable file gives an empty
    // store (an unreadable one is set aside). Never fails.
    static FsInputStore load(const std::filesystem::path& data_dir);

    std::vector<FsInputEntry> list() const { return entries_; }
    std::optional<FsInputEntry> get(std::string_view id) const;

    // Stores a copy with updated_at = now. An existing entry with the same id
    // is replaced in place, keeping its created_at, its ignore list when the
    // new one is empty, and its last event (all three members) when the new
    // last_event_at is empty. A new entry gets created_at = now and goes last.
    Result<void> put(const FsInputEntry& entry);
    // Removes every entry with the id; whether one was removed.
    Result<bool> remove(std::string_view id);
    // Appends the pattern (at = now, the entry's updated_at = now).
    Result<IgnoreOutcome> ignore_file(std::string_view id, std::string_view pattern);
    // Empties the entry's ignore list; the number removed, or nothing for an
    // unknown id.
    Result<std::optional<std::size_t>> clear_ignores(std::string_view id);
    // Removes every pattern equal to the given one; whether any was removed.
    Result<bool> unignore_file(std::string_view id, std::string_view pattern);
    // Notes each event, in order, as the last event of its watcher (one time
    // for the whole call); events of unknown watchers are skipped. Saves once
    // when a watcher changed; updated_at stays as it is.
    Result<void> record_events(const std::vector<FsEvent>& events);

    const std::filesystem::path& path() const { return path_; }

private:
    Result<void> commit(std::vector<FsInputEntry> next);

    std::filesystem::path path_;
    std::vector<FsInputEntry> entries_;
};

// "data/fs_inputs.json" inside the data directory.
std::filesystem::path store_path(const std::filesystem::path& data_dir);

}  // namespace pelunox::fs_inputs
