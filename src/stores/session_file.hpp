#pragma once
// The file of one session and the helpers the session store builds on: which
// names are session files, reading and writing their content, and the stamp
// that tells whether another process has replaced a file.

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "models/message.hpp"
#include "models/session.hpp"
#include "models/todo.hpp"
#include "stores/files.hpp"

namespace pelunox::stores {

// The routing-key file shares the sessions folder.
inline constexpr std::string_view kSessionKeysStem = "session_keys";

// Whether an id may name a session file: a safe id (is_safe_id) other than
// the stem of the key file.
bool is_session_id(std::string_view id);

// What a session file held. Each of the three members is read on its own: a
// broken "session" does not lose the messages, and so on. `problem` names
// the first member that was present but unreadable (the file is then set
// aside before it is written again).
struct SessionFileContent {
    std::optional<models::Session> session;
    std::optional<std::vector<models::Message>> messages;
    std::optional<std::vector<models::Todo>> todos;
    std::string problem;
};

// Fails when the text is not one JSON object (duplicate members included).
// A missing or null "session" gives no session; missing "messages" or
// "todos" give empty lists.
Result<SessionFileContent> parse_session_file(std::string_view text);

// Counts a reader makes of one message alone that add up over a run of
// messages (the characters and lines of a text made of each, say), and how
// many messages of the run it marks (those holding a part of some kind).
struct MessageSize {
    size_t chars = 0;
    size_t lines = 0;
    size_t marks = 0;

    MessageSize& operator+=(const MessageSize& o)
    {
        chars += o.chars;
        lines += o.lines;
        marks += o.marks;
        return *this;
    }
    friend MessageSize operator+(MessageSize a, const MessageSize& b) { return a += b; }
    friend MessageSize operator-(const MessageSize& a, const MessageSize& b)
    {
        return {a.chars - b.chars, a.lines - b.lines, a.marks - b.marks};
    }
    bool operator==(const MessageSize&) const = default;
};
// A reader's measure of a message: a function of the record alone.
using MessageMeasure = MessageSize (*)(const models::Message&);

// The messages of one session as the store holds them: the records in order
// and, beside each, its text in the session file once written. Every change
// of a record goes through edit(), which drops that text, so a write renders
// only the messages that changed (a streamed update of one message in a long
// session costs a copy of the file, not a re-rendering).
//
// Every list carries a revision, a number no other list of the process has
// had and that changes with every change of the list, so what a reader
// derived from a list can be kept while the revision stays the same.
//
// Beside each record the list keeps what one measure (MessageMeasure) gave
// of it and the running sums of those sizes: a change of a message (or one
// that comes or goes) drops its size and the sums from its place on, so
// that a sum over a run of a long history costs the messages changed since
// the last sum, not a walk of every record. The sizes are derived data,
// filled in by const calls under the same lock as every other use of the
// list.
class MessageList {
public:
    // The room a list of `count` messages is given when it is read: a
    // quarter more, so that the messages of the next turns are appended
    // without moving every message of a long history to a larger block (the
    // pages of the unused room are never touched).
    static size_t room_for(size_t count) { return count + count / 4 + 16; }

    MessageList() = default;
    explicit MessageList(std::vector<models::Message> messages);

    const std::vector<models::Message>& items() const { return items_; }
    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const models::Message& operator[](size_t i) const { return items_[i]; }
    uint64_t revision() const { return revision_; }
    // The position of the first message with the id, if any.
    std::optional<size_t> find(std::string_view id) const;

    // The record at `i`, for changing it: its text is dropped. Its id stays
    // as it is (the positions by id are not looked at again).
    models::Message& edit(size_t i)
    {
        texts_[i].clear();
        unsaved_from_ = std::min(unsaved_from_, i);
        summed_ = std::min(summed_, i);
        if (i < sizes_.size())
            sizes_[i].chars = kUnmeasured;
        measured_ = std::min(measured_, i);
        revision_ = next_revision();
        return items_[i];
    }
    void push_back(models::Message m);
    // Removes the message at `first` and every later one; returns them.
    std::vector<models::Message> take_from(size_t first);
    // Removes every message with the id; returns how many there were.
    size_t erase_id(std::string_view id);

    // The sum of the messages' costs, added up in their order (the same
    // figure as a loop over them); only the costs from the first message
    // changed since the last call are added again.
    double total_cost();

    // The sum of `measure` over the messages at [from, to) (`to` cut to the
    // list's size): each message is measured once after it came or last
    // changed. A measure other than the one of the last call measures every
    // message again.
    MessageSize measured(MessageMeasure measure, size_t from, size_t to) const;
    // The newest position before `before` whose message `measure` marks.
    std::optional<size_t> last_marked(MessageMeasure measure, size_t before) const;

    // The message's text in the file (rendered when it has none).
    const std::string& text(size_t i);

    // The first position whose message changed (or came or went) since the
    // list was read or mark_saved(): the messages before it are as the file
    // holds them. Nothing when no message changed.
    std::optional<size_t> unsaved_from() const
    {
        if (unsaved_from_ == kNone)
            return std::nullopt;
        return std::min(unsaved_from_, items_.size());
    }
    void mark_saved() { unsaved_from_ = kNone; }

private:
    static uint64_t next_revision();
    static size_t id_hash(std::string_view id) { return std::hash<std::string_view>{}(id); }
    void index_all();
    void unindex(size_t i);

    std::vector<models::Message> items_;
    std::vector<std::string> texts_;  // empty: not rendered yet, or changed since
    // The position of every message under the hash of its id, so that a
    // look-up by id does not compare every id of a long history.
    std::unordered_multimap<size_t, size_t> positions_;
    // prefix_cost_[i]: the costs of the messages before `i`, for i up to
    // summed_.
    std::vector<double> prefix_cost_{0.0};
    size_t summed_ = 0;
    static constexpr size_t kNone = static_cast<size_t>(-1);
    // What measure_ gave of each message (at most as many as there are, the
    // ones after them not measured yet); kUnmeasured as its characters: the
    // message changed since. prefix_sizes_[i]: the sum of the sizes before
    // `i`, for i up to measured_.
    static constexpr size_t kUnmeasured = static_cast<size_t>(-1);
    mutable MessageMeasure measure_ = nullptr;
    mutable std::vector<MessageSize> sizes_;
    mutable std::vector<MessageSize> prefix_sizes_{MessageSize{}};
    mutable size_t measured_ = 0;
    size_t unsaved_from_ = kNone;
    uint64_t revision_ = next_revision();
};

// The pretty file text: "session" (null when absent), "messages", "todos".
// Renders the text of every message that has none.
std::string render_session_file(const models::Session* session, MessageList* messages,
                                const std::vector<models::Todo>* todos);

// A message with its text in the file, for writing a session file without
// a store (the same text as a MessageList renders).
struct StoredMessage {
    models::Message message;
    std::string text;  // empty: not rendered yet

    explicit StoredMessage(models::Message m) : message(std::move(m)) {}
};

std::string render_session_file(const models::Session* session,
                                std::vector<StoredMessage>* messages,
                                const std::vector<models::Todo>* todos);

// Identity of a file's current content: each write replaces the file by a
// new one, so any write by anyone changes the stamp.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t mtime_ns = 0;
    int64_t size = 0;
    bool operator==(const FileStamp&) const = default;
};

// Nothing when the file does not exist (or cannot be examined).
std::optional<FileStamp> stamp_of(const std::filesystem::path& path);

// What a reader of one session sees: its file and the record file and the
// journal beside it (stores/session_record.hpp, stores/session_journal.hpp),
// when there are.
struct SessionStamp {
    FileStamp file;
    std::optional<FileStamp> record;
    std::optional<FileStamp> journal;
    bool operator==(const SessionStamp&) const = default;
};

// Nothing when the session file does not exist (or cannot be examined).
std::optional<SessionStamp> session_stamp_of(const std::filesystem::path& path);

struct SessionFileSnapshot {
    std::optional<SessionStamp> stamp;  // nothing: the file does not exist
    std::string error;                  // unreadable, or not a session file at all
    // With the record file applied when it is current.
    SessionFileContent content;
    // The record the session file holds, after its journal.
    std::optional<models::Session> file_session;
    // The session file's own size and hash (stores/session_journal.hpp).
    int64_t file_size = 0;
    uint64_t file_hash = 0;
    // The bytes of the journal that apply to the file and read whole; 0
    // when there is none that applies.
    int64_t journal_length = 0;
};

// The end of a session file as this program writes it: its last messages,
// whether older ones come before them, and its todos.
struct SessionFileTail {
    std::vector<models::Message> messages;  // in stored order
    bool more = false;
    std::vector<models::Todo> todos;
};

// Reads the last `limit` messages (at least one) and the todos from the end
// of the file alone, so that a long session's latest page costs its own
// size, not the file's. Nothing when the file is not laid out as
// render_session_file lays it out (edited by hand, say) or part of what was
// read does not parse: the caller reads the whole file then.
std::optional<SessionFileTail> read_session_tail(const std::filesystem::path& path, size_t limit);

// The session's record from the head of its file alone (with the record
// file applied when it is current), for a list before the files are read
// whole: costs the record, not the history. Nothing when the file is not
// laid out as render_session_file lays it out, has a journal beside it, or
// its record does not read; a null "session" gives an empty optional.
std::optional<std::optional<models::Session>> read_session_head(const std::filesystem::path& path);

// Reads one session file, its journal and its record file. Safe to call from several
// threads. The stamps are taken before reading: if a file is replaced
// meanwhile the stamp is the older one, so the change is read again later,
// never missed.
SessionFileSnapshot read_session_file(const std::filesystem::path& path);

}  // namespace pelunox::stores
