#pragma once
// The record file beside a large session file: "<id>.session" holds the
// session's current record and the record the session file held when it was
// written ("base"). A change of the record alone (state, agent, title...)
// then writes this small file instead of the whole session file with all its
// messages. Readers apply it only while the session file still holds its
// base; the next whole write of the session file takes the record in and
// removes the record file, so one left behind by a crash is recognised as
// stale and ignored.

#include <filesystem>

#include "core/error.hpp"
#include "models/session.hpp"

namespace pelunox::stores {

// Session files at least this large get their record changes written to the
// record file; smaller ones are written whole, which costs about the same.
inline constexpr int64_t kRecordFileThreshold = 256 * 1024;

struct SessionRecordFile {
    models::Session base;     // the record as the session file holds it
    models::Session session;  // the current record
};

// "<dir>/<id>.session" for "<dir>/<id>.json".
std::filesystem::path record_file_of(const std::filesystem::path& session_file);

// Pretty JSON: {"base": Session, "session": Session}.
std::string render_record_file(const models::Session& base, const models::Session& session);

// Fails unless the text is one object whose "base" and "session" both read as
// a Session.
Result<SessionRecordFile> parse_record_file(std::string_view text);

}  // namespace pelunox::stores
