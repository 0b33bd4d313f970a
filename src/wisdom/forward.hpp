#pragma once
// Forward declarations of the learned-rules records and store, for headers
// that only hold them by pointer or reference.

#include <chrono>
#include <memory>
#include <optional>

#include "core/locked.hpp"

namespace pelunox::wisdom {

struct EvidenceRef;
struct Correction;
struct Proposal;
struct Revision;
struct WisdomStore;

// The store as the application shares it: one lock around the three lists.
using SharedStore = std::shared_ptr<Locked<WisdomStore>>;
// When the most recent retro run of the process started, on the reviews'
// clock (empty until one).
using LastRetro = std::shared_ptr<Locked<std::optional<std::chrono::steady_clock::time_point>>>;

}  // namespace pelunox::wisdom
