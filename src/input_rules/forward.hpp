#pragma once
// Forward declarations of the input entries and the decision trail.

namespace pelunox::input_rules {

class DecisionTrail;
struct TrailEntry;
struct InputEntry;
class SecretaryLookup;

}  // namespace pelunox::input_rules
