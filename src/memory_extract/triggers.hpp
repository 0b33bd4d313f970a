#pragma once
// When memory extraction runs: the watermark of each session (how many of
// its messages with content extraction has covered), the two triggers (an
// idle timer after every accepted chat message, and the end of every turn)
// and the running set that keeps two runs of one session apart. Triggers
// never wait for a run; a trigger that finds its session running is dropped.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory_extract/extraction.hpp"
#include "models/message.hpp"
#include "stores/settings_records.hpp"

namespace pelunox::memory_extract {

using Folder = std::optional<std::filesystem::path>;

stores::MemorySettings current_settings(const Extraction& x);
// User and assistant messages beyond the session's watermark.
uint64_t new_message_count(const Extraction& x, std::string_view session_id);
// The user and assistant messages of the session's list; a count after an
// earlier one on the same list reads only the messages that came since.
uint64_t counted_turn_messages(std::string_view session_id, const std::vector<models::Message>& messages);
// Drops the session's place in those counts (the session is gone).
void forget_counted_turn_messages(std::string_view session_id);
// How many sessions have a place kept.
size_t counted_sessions();
// Raises the session's watermark to `count` (it never goes down).
void advance_watermark(const Extraction& x, std::string_view session_id, uint64_t count);
uint64_t watermark_of(const Extraction& x, std::string_view session_id);
// The session exists and its kind is "memory".
bool is_memory_manager_session(const Extraction& x, std::string_view session_id);

// Starts a run of the session in the background unless one is running;
// true when it started one.
bool spawn_extraction(const ExtractionPtr& x, const std::string& session_id, const Folder& folder);

// After `extract_idle_secs` (at least 1 s; saturating, never wrapping), a
// run when extraction is on and the session has new messages.
void maybe_extract_idle(const ExtractionPtr& x, const std::string& session_id, const Folder& folder);
// At the end of a turn: a run when extraction is on and at least
// `extract_every_n_turns` (at least 1) new messages wait.
void maybe_extract_run_end(const ExtractionPtr& x, const std::string& session_id, const Folder& folder);

// The idle delay of a setting: at least 1 s, at most about a century.
Clock::Duration idle_delay(uint64_t secs);

}  // namespace pelunox::memory_extract
