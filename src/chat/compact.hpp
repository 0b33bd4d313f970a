#pragma once
// Session compaction: a model summarises everything before the user's latest
// message; the summary is appended as a "compaction" part to the session's
// newest assistant message. Also used by the team-room services, which tell
// "nothing to compact" from a failure by an Invalid "Nothing to compact yet".

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/forward.hpp"
#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "models/message.hpp"

namespace pelunox::chat {

inline constexpr std::chrono::seconds kCompactTimeLimit{120};
// Longest transcript (characters), not counting the separators.
inline constexpr std::size_t kTranscriptLimit = 200'000;

// The transcript of the messages before the cut ("" when none contributes).
std::string compact_transcript(const std::vector<models::Message>& messages);

// Compacts the session; the success object is {"ok": true, "message_id",
// "summary_chars"}. `time_limit` bounds the model call. A failure's kind says
// why: NotFound (no such session), Conflict (the session is busy or changed
// meanwhile), Invalid (nothing to compact, no provider or model), Upstream
// (the model failed or timed out), Failed (the summary was not stored).
Awaitable<Result<Json>> compact_session_core(std::optional<std::string> provider_id,
                                             std::optional<std::string> model_id, std::shared_ptr<app::AppState> app,
                                             std::string session_id, bool automatic,
                                             std::chrono::milliseconds time_limit = kCompactTimeLimit);

}  // namespace pelunox::chat
