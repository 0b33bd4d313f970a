#pragma once
// Recording a correction in the learned-rules store: a repeat of an open
// correction (token similarity at least 0.62) is merged into it, and once an
// instruction has been seen often enough it becomes a pending proposal,
// unless a pending proposal already says the same (0.85). The caller holds
// the store's lock and saves.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wisdom/records.hpp"
#include "wisdom/wisdom_store.hpp"

namespace pelunox::wisdom::scribe {

struct Sighting {
    std::string intent;
    std::string category;
    std::optional<std::string> trigger;
    float confidence = 0.5f;
    std::string excerpt;
    std::string session_id;
    std::string message_id;
};

// The new proposal (also appended to the store), or nothing. `repetitions`
// below 2 count as 2.
std::optional<Proposal> promote(WisdomStore& store, const Sighting& s, uint32_t repetitions);

}  // namespace pelunox::wisdom::scribe
