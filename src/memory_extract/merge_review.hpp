#pragma once
// The merge review: one model call that shows every proposed memory of a run
// that resembles stored ones (its merge candidates) and asks, per memory,
// whether to store it separately, merge it into the first candidate or skip
// it. Here: the request text, the reading of the reply and the merged body;
// the call itself is scribe/review_call.hpp.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "memory/memory_entry.hpp"
#include "memory_extract/extracted_memory.hpp"

namespace pelunox::memory_extract {

struct ReviewItem {
    ExtractedMemory memory;
    std::vector<std::pair<memory::MemoryEntry, float>> candidates;
};

enum class MergeDecision { Store, Merge, Skip };

// One optional decision per item, in item order.
using Decisions = std::vector<std::optional<MergeDecision>>;

// The single user message of the review call.
std::string merge_request(const std::vector<ReviewItem>& items);

// The decisions of a reply for `items` items: "skip" skips, "merge" and
// "update" merge, any other action (or none) stores; an element counts only
// when its "i" is a whole non-negative JSON integer below `items`; a later
// element for the same item wins. Items no element names have no decision.
Decisions parse_merge_batch(std::string_view reply, size_t items);

// The stored body after a merge: the existing body, a line break, the new one.
std::string merged_body_of(std::string_view new_body, std::string_view existing_body);

}  // namespace pelunox::memory_extract
