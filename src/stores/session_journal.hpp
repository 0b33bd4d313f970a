#pragma once
// The journal beside a large session file: "<id>.journal" holds the changes
// made since the session file was written, so that one more message in a
// session of tens of thousands costs an append of that message rather than
// a new copy of the whole file. The session file itself keeps its layout;
// the journal is folded into it (the file written whole, the journal
// removed) when the session is let go, when the store starts, and when the
// journal grows past a share of the file.
//
// Its first line names the session file it applies to (its size and a hash
// of its whole text); every further line is one change, appended and
// flushed before the change is reported done:
//   {"journal": 1, "base_size": N, "base_hash": "<16 hex digits>"}
//   {"keep": K, "messages": [Message...], "todos": [Todo...], "session": Session or null}
// A change keeps the first K messages and puts the listed ones after them;
// without "keep" the messages stay as they are. "todos" and "session"
// replace what stood before. Each line is compact JSON ending in a line
// break, so a line cut short by a crash (never acknowledged) does not read
// and ends the journal there. A journal whose first line names another file
// is left over from a fold that replaced the file and is ignored.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/message.hpp"
#include "models/session.hpp"
#include "models/todo.hpp"
#include "stores/session_file.hpp"

namespace pelunox::stores {

inline constexpr int kSessionJournalVersion = 1;

// "<dir>/<id>.journal" for "<dir>/<id>.json".
std::filesystem::path journal_file_of(const std::filesystem::path& session_file);

// A 64-bit hash of the text, the same in every build and on every machine
// (a journal outlives the program that wrote it).
uint64_t content_hash(std::string_view text);

// The first line, for a session file of this size and hash.
std::string render_journal_header(int64_t base_size, uint64_t base_hash);

// One change: the messages from `keep` on (no "keep" nor "messages" when
// there is no `keep`), the todos and the record.
std::string render_journal_entry(const models::Session* session, const MessageList& messages,
                                 std::optional<size_t> keep, const std::vector<models::Todo>& todos);

// What reading a journal found.
struct JournalApplied {
    bool applies = false;        // it names the session file read
    int64_t length = 0;          // the bytes of the header and every change that read
    size_t changes = 0;          // changes applied
    std::string problem;         // why reading stopped before the end, if it did
};

// Applies the journal text to what the session file held (its size and
// hash given). A session file whose messages or todos did not read takes
// no change. Stops at the first line that does not read whole.
JournalApplied apply_session_journal(std::string_view journal, int64_t base_size, uint64_t base_hash,
                                     SessionFileContent& content);

}  // namespace pelunox::stores
