#pragma once
// The file of one session and the helpers the session store builds on: which
// names are session files, reading and writing their content, and the stamp
// that tells whether another process has replaced a file.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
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

// A message as the store holds it: the record and, once written, its text
// in the session file. Whoever changes the record clears the text, so a
// write renders only the messages that changed (a streamed update of one
// message in a long session costs a copy of the file, not a re-rendering).
struct StoredMessage {
    models::Message message;
    std::string text;  // empty: not rendered yet, or changed since

    explicit StoredMessage(models::Message m) : message(std::move(m)) {}
    // The record, for changing it: the cached text is dropped.
    models::Message& edit()
    {
        text.clear();
        return message;
    }
};

std::vector<StoredMessage> to_stored(std::vector<models::Message>&& messages);

// The pretty file text: "session" (null when absent), "messages", "todos".
// Fills the text of every message that has none.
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

struct SessionFileSnapshot {
    std::optional<FileStamp> stamp;  // nothing: the file does not exist
    std::string error;               // unreadable, or not a session file at all
    SessionFileContent content;
};

// Reads one session file. Safe to call from several threads. The stamp is
// taken before reading: if the file is replaced meanwhile the stamp is the
// older one, so the change is read again later, never missed.
SessionFileSnapshot read_session_file(const std::filesystem::path& path);

}  // namespace pelunox::stores
