#pragma once
// The file primitives every store is built from.
//
// Writing: a whole file is written to a unique temporary file in the target's
// folder, flushed to disk, renamed over the target and the folder flushed, so
// a crash leaves either the old or the new content, never a torn file. A
// failed write is returned to the caller.
//
// Reading: a missing file is simply absent. A file that exists but cannot be
// read or parsed is set aside as "<name>.corrupt-<stamp>" with one line on
// standard error before anything writes that path again, so nothing the user
// had is silently replaced.
//
// Two processes (desktop, manager, cli) may change one store: a store takes
// the FileLock of its file, re-reads the file, applies its change and writes,
// all under the lock (update_json_map and update_json_map_if do this for
// record-map files).
//
// Records held in record-map files follow one convention:
//   static Result<T> T::from_json(const Json&);   // strict reader
//   Json T::to_json() const;                      // members in declared order

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <type_traits>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::stores {

namespace fs = std::filesystem;

// The data directory (same as models::resolve_data_dir).
fs::path data_dir();

// Flushes a folder's entries (names made, renamed or removed in it) to the
// disk; errors are ignored, as the write they follow has already succeeded.
void sync_dir(const fs::path& dir);

// Creates a folder and its missing parents with mode 0700; each folder made
// is flushed in its parent.
Result<void> create_private_dir(const fs::path& dir);

// The points of a write where the suite's tests step in. The writes below
// pass theirs to passed_write_point, which does what a test asked for
// there, and nothing otherwise:
// - the hook a test of this process set (set_write_hook), at both points:
//   a test of a writer that lets its caller's mutex go (the session
//   store's) holds a write at `starting` while another change runs;
// - at `durable`, the crash point of the tests that kill a manager between
//   two writes: with PELUNOX_CRASH_AFTER_WRITE="TEXT:N" in the environment
//   of a test build (core/test_hooks.hpp) the process kills itself with
//   SIGKILL right after the N-th durable write whose path contains TEXT.
enum class WritePoint {
    // Before the first byte of a temporary file beside its target
    // (atomic_write_text and the writes built on it): `path` is the target.
    starting,
    // After a durable write (atomic_write_text, write_text_at,
    // create_new_text and the appends of the logs): `path` is the file
    // written, the temporary file's name for the first step of
    // atomic_write_text_in_steps.
    durable,
};
void passed_write_point(WritePoint point, const fs::path& path);

// None by default; set it only while no write runs, and take it away
// before the test ends.
using WriteHook = void (*)(WritePoint point, const fs::path& path);
void set_write_hook(WriteHook hook);

// Removes the temporary files that writes above left when the process died
// before their rename ("<name>.tmp." and six letters or digits) anywhere
// under `root`, except under the folders of `outside` (the user's own, such
// as workspaces kept in the data folder); symbolic links are not followed.
// Only for a data folder no other process writes to: call it while holding
// the data folder's lock, before anything here writes. The number removed.
std::size_t remove_stale_temps(const fs::path& root, const std::vector<fs::path>& outside = {});

// Makes a private folder of what an older version (or the user's umask)
// left open: the folder, and every folder and file beneath it, lose the
// group's and others' rights (0700 folders, 0600 files; the owner's own
// bits, an executable script's among them, are kept). Links are not
// followed. The number of entries changed.
std::size_t tighten_private_tree(const fs::path& root);

// Replaces the target with the text (see above). Parent folders are created.
// New files get mode 0600.
Result<void> atomic_write_text(const fs::path& target, std::string_view text);

// atomic_write_text, where the flushed temporary file also counts as a
// durable write of its own (WritePoint::durable of the temporary's name)
// before the rename: for the writes whose crash tests stop between the two.
Result<void> atomic_write_text_in_steps(const fs::path& target, std::string_view text);

// Writes the text at `offset` of an existing file, cutting off whatever
// stood from there on, and flushes it before answering: an append that a
// crash leaves whole or cut short, never touching what came before.
Result<void> write_text_at(const fs::path& target, int64_t offset, std::string_view text);

// Replaces the target with the text as atomic_write_text does, without
// flushing the folder: for a file whose last change may be lost to a power
// cut (the side panel's tab list), as long as it is never torn. After the
// process dies the target holds the new text; after a power cut, the new
// text or its former one, whole. The folder's flush was a third of the
// cost of opening a tab. The former file is freed on a thread of its own.
Result<void> replace_text_flushed(const fs::path& target, std::string_view text);

// Replaces the target with the text as atomic_write_text does, without
// flushing it: for a file the caller can make again from elsewhere. After
// a crash the target may hold its former text, be empty, or be missing.
Result<void> replace_text_unflushed(const fs::path& target, std::string_view text);

// Creates the target with the text only when nothing exists at that path:
// the text is written and flushed under a temporary name and linked to the
// target, so the target appears whole or not at all. False when the path
// was taken.
Result<bool> create_new_text(const fs::path& target, std::string_view text);

// atomic_write_text of the pretty JSON form.
Result<void> save_json_file(const fs::path& target, const Json& value);

// The whole file, or nothing when it does not exist. A file that exists but
// cannot be read is an error (the caller sets it aside).
Result<std::optional<std::string>> read_text_file(const fs::path& path);

// Renames a bad file to "<name>.corrupt-<UTC stamp>" and says so on stderr
// with the reason. Returns the new path (empty when the rename failed).
fs::path set_aside_corrupt(const fs::path& path, std::string_view reason);

// Reads a JSON state file: nothing when missing; a file that is unreadable or
// not valid JSON (duplicate members included) is set aside and read as
// nothing. `options` is passed to the strict reader.
std::optional<Json> read_state_file(const fs::path& path, JsonParseOptions options = {});

// An exclusive advisory lock (flock) on "<target>.lock", held until the
// object is destroyed. Serialises writers of one file across processes and
// threads.
class FileLock {
public:
    static Result<FileLock> acquire(const fs::path& target);
    FileLock(FileLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    FileLock& operator=(FileLock&& o) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// ---- record-map files: one JSON object from keys to records ----

template <typename T>
Result<T> read_record(const Json& v)
{
    if constexpr (std::is_same_v<T, Json>) {
        return v;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string())
            return fail(std::string("expected a string, found ") + std::string(json_type_name(v)));
        return v.get<std::string>();
    } else {
        return T::from_json(v);
    }
}

template <typename T>
Json write_record(const T& value)
{
    if constexpr (std::is_same_v<T, Json> || std::is_same_v<T, std::string>)
        return Json(value);
    else
        return value.to_json();
}

// Parses the text of a record map; a key given twice keeps the later record.
template <typename T>
Result<std::map<std::string, T>> parse_json_map(std::string_view text)
{
    Json doc = TRY(parse_json(text, {.allow_top_level_duplicates = true}));
    if (!doc.is_object())
        return fail(std::string("expected an object, found ") + std::string(json_type_name(doc)));
    std::map<std::string, T> out;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        auto rec = read_record<T>(it.value());
        if (!rec)
            return fail(std::move(rec.error()).with_context("record `" + it.key() + "`"));
        out.insert_or_assign(it.key(), std::move(*rec));
    }
    return out;
}

// Reads a record map. Missing file: empty map. A file that cannot be read,
// parsed, or holds one bad record is set aside and read as an empty map.
template <typename T>
std::map<std::string, T> load_json_map(const fs::path& path)
{
    auto text = read_text_file(path);
    if (!text) {
        set_aside_corrupt(path, text.error().to_string());
        return {};
    }
    if (!*text)
        return {};
    auto map = parse_json_map<T>(**text);
    if (!map) {
        set_aside_corrupt(path, map.error().to_string());
        return {};
    }
    return std::move(*map);
}

template <typename T>
Json json_map_value(const std::map<std::string, T>& map)
{
    Json doc = Json::object();
    for (const auto& [k, v] : map)
        doc[k] = write_record(v);
    return doc;
}

// Writes a record map in the pretty form (keys in sorted order).
template <typename T>
Result<void> save_json_map(const fs::path& path, const std::map<std::string, T>& map)
{
    return save_json_file(path, json_map_value(map));
}

// Under the file's lock (held by the caller): the record map as the file
// holds it now, or `memory` when the file is missing or was set aside as
// corrupt.
template <typename T>
Result<std::map<std::string, T>> reread_json_map(const fs::path& path, const std::map<std::string, T>& memory)
{
    std::map<std::string, T> current = memory;
    auto text = TRY(read_text_file(path));
    if (text) {
        auto map = parse_json_map<T>(*text);
        if (map)
            current = std::move(*map);
        else
            set_aside_corrupt(path, map.error().to_string());
    }
    return current;
}

// Changes a record map shared with other processes: under the file's lock,
// re-reads the file (reread_json_map), applies `change`, writes, and on
// success makes `memory` the written map. On failure `memory` is left as it
// was.
template <typename T>
Result<void> update_json_map(const fs::path& path, std::map<std::string, T>& memory,
                             const std::function<void(std::map<std::string, T>&)>& change)
{
    auto lock = TRY(FileLock::acquire(path));
    std::map<std::string, T> current = TRY(reread_json_map(path, memory));
    change(current);
    TRY(save_json_map(path, current));
    memory = std::move(current);
    return ok();
}

// Like update_json_map, for changes that may fail or find nothing to do:
// `change` reports whether it changed anything, and only then is the file
// written. `memory` ends as the file holds it: the written map on success,
// else the map as re-read. A failed change or write leaves the file
// untouched.
template <typename T>
Result<void> update_json_map_if(const fs::path& path, std::map<std::string, T>& memory,
                                const std::function<Result<bool>(std::map<std::string, T>&)>& change)
{
    auto lock = TRY(FileLock::acquire(path));
    std::map<std::string, T> current = TRY(reread_json_map(path, memory));
    std::map<std::string, T> next = current;
    auto changed = change(next);
    if (!changed || !*changed) {
        memory = std::move(current);
        if (!changed)
            return fail(std::move(changed.error()));
        return ok();
    }
    auto saved = save_json_map(path, next);
    if (!saved) {
        memory = std::move(current);
        return saved;
    }
    memory = std::move(next);
    return ok();
}

}  // namespace pelunox::stores
