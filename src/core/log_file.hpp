#pragma once
// Where the log lines go and how long they may grow. Every line the log
// module writes (core/log.hpp) begins with its time and level:
//   2026-12-01T10:00:00.123Z INFO [plugins] manifest missing
// except under the journal (a systemd unit), which stamps lines itself: there
// a line carries its level as a syslog prefix ("<6>[plugins] ...").
// A log file (manager.log, cache.log, a service's log) is bounded in size: past
// its limit it is renamed "<name>.1" (the older ones moving to ".2" and so on,
// the oldest dropped) and a new one begun.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pelunox::log {

enum class Level { Info, Warn, Error };

// The line as the log module writes it: stamped with the time (UTC, to the
// millisecond) and the level, or with a syslog level prefix for the journal.
std::string format_line(Level level, std::string_view source, std::string_view text);

void info(std::string_view source, std::string_view text);
void warn(std::string_view source, std::string_view text);
void error(std::string_view source, std::string_view text);

// A role's own message to its user ("PeluNox API listening on ...") on
// standard output (`to_stdout`) or standard error: as it stands on a
// terminal or a pipe; as log lines, each line stamped with the level, when
// the stream is a log (a regular file such as manager.log, or the journal).
void message(std::string_view text, Level level, bool to_stdout);
// The same for one line, given with or without its line end.
void message_line(std::string_view line, Level level, bool to_stdout);

// True when standard error is the journal's stream (JOURNAL_STREAM names it).
bool stderr_is_journal();

// The limits of a log file: `max_bytes` before it is rotated, and how many
// rotated files are kept beside it.
struct Bound {
    std::uint64_t max_bytes = 8u << 20;
    unsigned keep = 3;
};

// The bound of a plugin's or a skill server's log (service.log,
// server.log) and of cache.log: 4 MiB, two rotated files.
inline constexpr Bound kServiceLogBound{4u << 20, 2};

// Rotates the file when it is larger than the bound allows; true when it
// did. A missing file is left alone. For files opened afresh by each writer
// (cache.log) or each start of the process that writes them.
bool rotate_if_larger(const std::filesystem::path& file, const Bound& bound);

// Appends `text` to `file` with one write, rotating the file first when the
// text would take it past the bound (an empty file takes any text).
void append_within(const std::filesystem::path& file, std::string_view text, const Bound& bound);

// For a child whose output goes to a log file while it runs (a plugin's
// service, a skill's server): a thread of its own copies what arrives on
// the pipe ends `fds` (taken over and closed at the end) to `file` byte for
// byte, and keeps the file within the bound. A copy that would take the
// file past it is cut after its last whole line, the file rotated and the
// rest written to the new one, so that no line is lost or split (but a line
// longer than the whole bound, cut where the bound falls). The thread ends
// once every writer of the pipes has closed them.
void copy_to_log(std::vector<int> fds, std::filesystem::path file, Bound bound);

// For a child whose standard error belongs in this process's own log (an
// MCP server, the local relay): a thread of its own reads the pipe end `fd`
// (taken over and closed at the end) and writes each line the child sends as
// a log line of `source`, stamped, through the log module, so that the log
// stays within its bound (bound_stderr_file) as with the process's own
// lines. A line longer than kChildLineLimit is written in pieces of it; its
// control characters are escaped (escape_controls), a CR before the line's
// end dropped. `done` runs once every writer of the pipe has closed it.
//
// A source (all the children writing as it) has a budget of its own, so
// that however much a child writes, the process's own lines stay in the
// log: kChildBurstLines lines at once, kChildLinesPerSecond afterwards, and
// at most 1/kChildLogShare of the bounded log file (of each file, once it is
// rotated). Past it the source's lines are left out, with a line that says
// so, until the burst has half refilled (and there is room in the file),
// when a line says "N lines of <source> left out"; so does the end of the
// child's output.
inline constexpr std::size_t kChildLineLimit = 8 * 1024;
inline constexpr std::size_t kChildBurstLines = 500;
inline constexpr double kChildLinesPerSecond = 50;
inline constexpr unsigned kChildLogShare = 8;
void child_lines_to_log(int fd, std::string source, std::function<void()> done = {});

// The text with its control characters written as escapes, so that what a
// child writes cannot forge a line's stamp or drive the terminal that shows
// the log: CR "\r", NUL "\0", the other C0 controls, DEL and the C1 controls
// (in UTF-8) as "\xNN" of each byte ("\x1b" for ESC). Tabs stay.
std::string escape_controls(std::string_view text);

// When standard error is a regular file (the detached manager's
// manager.log), keeps it within the bound for the rest of the process: the
// log module checks its size as it writes, and past the bound rotates it and
// points standard output and standard error (when they share the file) at a
// new one; a line that would take it past the bound goes to the new one. Nothing when standard error is a terminal, a pipe or the journal.
void bound_stderr_file(const Bound& bound);

}  // namespace pelunox::log
