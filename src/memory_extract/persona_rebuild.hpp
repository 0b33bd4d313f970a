#pragma once
// Rebuilding a company's user profile from its long-term memories with the
// review model, and the check after each extraction run that decides when:
// once the company's automatic memories reach its stamp (the count at the
// last rebuild, none after a start) plus `persona_trigger_every_n` (at
// least 5).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "memory/memory_entry.hpp"
#include "memory_extract/extraction.hpp"

namespace pelunox::memory_extract {

inline constexpr size_t kProfileMemories = 120;

// The profile prompt and the request for the memories (highest salience
// first; empty when they hold no text).
std::string persona_prompt();
std::string persona_request(const std::vector<memory::MemoryEntry>& by_salience, size_t limit);

Awaitable<Result<void>> rebuild_for(ExtractionPtr x, std::string company_id);
Awaitable<void> maybe_rebuild_persona(ExtractionPtr x, std::string session_id);

// The stamp of the company's profile, if any; stamping sets it.
std::optional<uint64_t> persona_stamp_for(const Extraction& x, std::string_view company_id);
void stamp_persona_count_for(const Extraction& x, std::string_view company_id, uint64_t count);

}  // namespace pelunox::memory_extract
