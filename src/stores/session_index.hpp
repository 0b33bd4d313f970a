#pragma once
// The index of a sessions folder ("sessions.index" beside the session
// files): for every session file, what the session list shows (its record)
// and the stamp of the file it was taken from. A start reads the records
// from here and parses only the session files whose stamp differs (written
// since by another process, edited by hand, or written by a process that
// stopped before it wrote the index); a session's messages are read when
// they are needed. The index is this store's own and can always be made
// again from the session files: a missing, unreadable or older one is
// rebuilt.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "models/session.hpp"
#include "stores/session_file.hpp"

namespace pelunox::stores {

// Not a ".json" name, so no reader of session files takes it for one.
inline constexpr std::string_view kSessionIndexName = "sessions.index";
inline constexpr int kSessionIndexVersion = 1;

struct SessionIndexEntry {
    std::string id;
    SessionStamp stamp;                           // of the files the entry was taken from
    std::optional<models::Session> session;       // the record, record file applied
    std::optional<models::Session> file_session;  // the record the session file holds, when known
    bool queued = false;                          // a message in the file is flagged queued
    // The session's place in the list (stamp, seq: SessionStore::ListPlace);
    // an index written without places gives none.
    std::optional<std::pair<std::string, uint64_t>> place;
};

// Compact JSON: {"version": 1, "prices": P, "sessions": [entry...]}, where P
// is the fingerprint of the price catalogue the records' costs come from;
// the entries one to a line, in the order given.
// With `listed`, the header (the first line) also holds the count of the
// sessions the list shows, by workspace ("" for all): "listed": {ws: n}.
std::string render_session_index(const std::vector<SessionIndexEntry>& entries,
                                 const std::map<std::string, size_t>* listed = nullptr);

// Reading an index a line at a time, from its head: the header's counts of
// the list (fails as parse_session_index does for an index of another
// version or prices; an empty map when it has none), and one entry's line
// (nothing when it does not read: the end of the list, say).
Result<std::map<std::string, size_t>> parse_session_index_header(std::string_view first_line);
std::optional<SessionIndexEntry> parse_session_index_line(std::string_view line);

// Fails unless the text is an index of this version whose costs come from
// this program's prices; an entry that does not read is left out (its
// session file is parsed instead).
Result<std::vector<SessionIndexEntry>> parse_session_index(std::string_view text);

}  // namespace pelunox::stores
