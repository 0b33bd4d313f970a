#pragma once
// Ranking memories against a query: BM25 over each entry's searchable text,
// raised by its salience and by tags equal to query tokens, lowered by its
// age; and the plain list that stands in when a ranked recall finds nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/bm25.hpp"
#include "memory/memory_entry.hpp"

namespace pelunox::memory {

struct Bm25Retriever {
    float k1 = 1.2f;
    float b = 0.75f;
    float salience_weight = 0.5f;
    float recency_decay = 0.03f;  // score lost per day of age
    float tag_boost = 0.35f;      // per tag equal to a query token

    // (entry index, score), best first, equal scores in entry order.
    Ranked rank(std::string_view query, const std::vector<MemoryEntry>& entries,
                std::optional<uint64_t> now_secs) const;
    // rank over entries held elsewhere.
    Ranked rank(std::string_view query, const std::vector<const MemoryEntry*>& entries,
                std::optional<uint64_t> now_secs) const;
};

// Lines "\n- [kind] preview" of the entries, profile entries (bodies holding
// "user_profile") first, then by salience and by newest update; at most
// max(k, 1) entries that are not profile entries; stops before the text
// would pass `budget` characters.
std::string recall_fallback(const std::vector<MemoryEntry>& entries, size_t k, size_t budget, bool skip_profile);

}  // namespace pelunox::memory
