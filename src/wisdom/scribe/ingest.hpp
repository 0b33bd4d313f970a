#pragma once
// The correction scribe's entry point for the chat layer: called right after
// a user message is stored and before the turn's assistant message is added,
// while the new message is the session's newest. A message that reads like a
// correction gets a background task, started by the caller once the turn's
// own request is on its way, that asks
// the review model for the durable instruction in it, records it, files a
// proposal once it has been seen often enough, offers that proposal to
// automatic application and announces it. Every failure of the task is
// silent.

#include <optional>
#include <string>

#include "core/awaitable.hpp"
#include "wisdom/scribe/pending_review.hpp"
#include "wisdom/scribe/reviews.hpp"

namespace pelunox::wisdom::scribe {

// Reads what the review needs and returns at once: none when the message
// needs no review.
std::optional<PendingReview> prepare_ingest(const ReviewsPtr& r, const std::string& session_id,
                                            const std::string& message_id, const std::string& text);
// Starts the review on the handle's executor.
void start_ingest(const ReviewsPtr& r, PendingReview review);
// prepare_ingest and its start at once.
void maybe_ingest(const ReviewsPtr& r, const std::string& session_id, const std::string& message_id,
                  const std::string& text);

// The background task itself (awaitable, for tests): the previous user
// request and the assistant's answer as found in the session.
Awaitable<void> ingest_correction(ReviewsPtr r, std::string session_id, std::string message_id, std::string text,
                                  std::string previous_request, std::string answer);

}  // namespace pelunox::wisdom::scribe
