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
// (replacing the older one) and a new file is started. A record is made into
// its line by the thread that hands it in and written by the log's own
// writer thread, so that an event's sender never waits for the disk: the
// writer takes what has come in every few milliseconds (at once when someone
// waits for it) and appends whole lines, so lines never interleave. Whatever
// reads, empties or rewrites the log first waits until every record handed
// in before has been written. The file stays open between records while it
// is the log's; one removed or written anew (a forgotten session) is let go
// and the path opened again.
//
// File errors are swallowed everywhere: writes skip, reads give empty text.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
    // Returns once every record handed in before is in the file.
    void flush();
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

    // How long the writer lets records gather before it writes them.
    static constexpr std::chrono::milliseconds kGather{10};
    // Past this much waiting to be written, a sender waits for the writer.
    static constexpr size_t kMostQueued = 8u << 20;

private:
    void write_line(std::string line);
    void write_lines(const fs::path& path, const std::vector<std::string>& lines);
    void writer_loop();
    // Lets the file held open go (the next line opens the log's path again).
    void let_go();

    uint64_t max_bytes_;
    mutable std::mutex mu_;  // guards the path and what waits to be written
    std::optional<fs::path> path_;
    std::vector<std::string> queued_;  // lines, in the order they came
    size_t queued_bytes_ = 0;
    bool writing_ = false;  // the writer holds lines taken from the queue
    bool hurry_ = false;    // someone waits for the queue to be written
    bool idle_ = false;     // the writer sleeps until a line comes
    bool stopping_ = false;
    std::condition_variable wake_;     // the writer's
    std::condition_variable written_;  // those who wait for the writer
    std::thread writer_;
    std::mutex file_mu_;  // guards the file; held by whoever changes the log
    // The log's file, kept open between lines while it is still linked.
    int fd_ = -1;
};

// Makes the bus record every event into the capture (after init with the
// data directory).
void install(events::EventBus& bus, std::shared_ptr<Capture> capture, fs::path data_dir);

// These read the log of the folder they are given (the moved-aside file
// first, then the current one), once the records that this process's
// captures of that folder were handed have been written.
std::string read_all(const fs::path& dir);
// The lines whose "session_id" is that session (a line without a string
// "session_id" counts as the empty one), each ended by a line feed; blank
// and broken lines are skipped.
std::string read_session(const fs::path& dir, std::string_view session_id);
// {"path", "tmp_path": null, "lines", "bytes"}; a file that is missing,
// unreadable or not UTF-8 counts as empty.
Json stats(const fs::path& dir);
// Empties the log (the current file is truncated, the older one removed),
// after the records handed in before.
void clear(const fs::path& dir);

}  // namespace pelunox::stream_capture
