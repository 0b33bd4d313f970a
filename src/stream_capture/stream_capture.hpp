#pragma once
// The stream capture: a plain, replayable log of everything the manager
// tells the user interface. Every event that passes the event bus becomes
// one JSON line in "stream_capture.jsonl" in the data directory, and the
// user interface may add records of its own. The debug tools download,
// measure and empty the log; a problem report attaches one session's lines.
//
// The log stays private and bounded: the file is created with mode 0600
// (never through a symbolic link), lives only in the data directory, and
// once it would pass kMaxBytes it is moved aside to "stream_capture.jsonl.1"
// (replacing the older one) and a new file is started. Records are written
// one at a time, each with a single append, so lines never interleave. The
// file stays open between records while it is the log's; one removed or
// written anew (a forgotten session) is let go and the path opened again.
//
// File errors are swallowed everywhere: writes skip, reads give empty text.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "events/forward.hpp"

namespace pelunox::stream_capture {

namespace fs = std::filesystem;

inline constexpr std::string_view kFileName = "stream_capture.jsonl";
inline constexpr std::string_view kRotatedName = "stream_capture.jsonl.1";
inline constexpr uint64_t kMaxBytes = 32ull << 20;

// One capture log in a folder; the application state owns the one of its
// data directory.
class Capture {
public:
    explicit Capture(uint64_t max_bytes = kMaxBytes) : max_bytes_(max_bytes) {}
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // Takes the folder on the first call; later calls change nothing.
    void init(const fs::path& dir);
    std::optional<fs::path> path() const;

    // {"ts", "kind": "backend_sse", "session_id": directory, "event": type,
    // "data": payload} as one line. Nothing before init.
    void append(std::string_view directory, std::string_view type, const Json& payload);
    // The value itself as one line. Nothing before init.
    void append_frontend(const Json& value);
    // Removes the lines of a deleted session (those read_session gives) from
    // the log of the folder (both files), so that its text is kept nowhere;
    // each file is written anew beside it and renamed into place.
    void forget_session(const fs::path& dir, std::string_view session_id);

private:
    void write_line(std::string line);
    // Lets the file held open go (the next line opens the log's path again).
    void let_go();

    uint64_t max_bytes_;
    mutable std::mutex mu_;  // guards the path and the file, and serialises writes
    std::optional<fs::path> path_;
    // The log's file, kept open between lines while it is still linked.
    int fd_ = -1;
};

// Makes the bus record every event into the capture (after init with the
// data directory).
void install(events::EventBus& bus, std::shared_ptr<Capture> capture, fs::path data_dir);

// These read the log of the folder they are given (the moved-aside file
// first, then the current one).
std::string read_all(const fs::path& dir);
// The lines whose "session_id" is that session (a line without a string
// "session_id" counts as the empty one), each ended by a line feed; blank
// and broken lines are skipped.
std::string read_session(const fs::path& dir, std::string_view session_id);
// {"path", "tmp_path": null, "lines", "bytes"}; a file that is missing,
// unreadable or not UTF-8 counts as empty.
Json stats(const fs::path& dir);
// Empties the log (the current file is truncated, the older one removed).
void clear(const fs::path& dir);

}  // namespace pelunox::stream_capture
