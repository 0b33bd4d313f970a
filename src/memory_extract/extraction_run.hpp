#pragma once
// One extraction run: the session's messages not covered yet become the
// conversation window; the review model proposes memories; each reinforces
// a near duplicate, is stored, or goes to the merge review when it resembles
// stored ones; the results are written through the memory service of the
// session's scope, recorded as a change report and announced, the watermark
// moves to the end and the user profile is rebuilt when enough automatic
// memories have appeared.
//
// The window is bounded: when the new part is longer than kWindowChars
// characters only the newest messages that fit are sent (the newest alone,
// cut to the bound, when even it is longer), and the watermark moves past
// the older ones before the model is asked, so one long history cannot make
// every run of its session fail.

#include <cstdint>
#include <string>
#include <vector>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "memory_extract/extraction.hpp"
#include "memory_extract/merge_review.hpp"
#include "memory_extract/triggers.hpp"
#include "models/message.hpp"

namespace pelunox::memory_extract {

inline constexpr size_t kWindowChars = 32'000;

struct Window {
    std::string text;
    size_t chars = 0;
    uint64_t total = 0;    // messages with content
    uint64_t skipped = 0;  // older new messages left out by the bound
    uint64_t start = 0;    // messages with content before the window
};

// The window of the messages after the first `processed` of those with
// content ("role: content" lines), bounded by `limit` characters.
Window build_window(const std::vector<models::Message>& messages, uint64_t processed, size_t limit = kWindowChars);

Awaitable<Result<void>> run_extraction(ExtractionPtr x, std::string session_id, Folder folder);

// The merge review of a run's review items: one decision per item, none for
// all when there is no review model, the call fails or passes its limit.
Awaitable<Decisions> merge_decisions_batch(ExtractionPtr x, std::vector<ReviewItem> items);

}  // namespace pelunox::memory_extract
