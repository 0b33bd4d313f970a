#pragma once
// The oracle bandit: which oracle action turns up new issues quickly, learnt
// per workspace. One Beta(alpha, beta) arm per action key, chosen by
// Thompson sampling; a play is rewarded when it surfaced a signature no
// earlier play had, discounted by its time. The state lives in the store's
// "bandit.json"; each episode starts from the stored arms shrunk to half
// their evidence.
//
// Arms are kept in key order, so selection and the stored file do not depend
// on a hash seed: with a fixed generator key the same plays come out on
// every run.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "debug/bandit/chacha.hpp"
#include "debug/store.hpp"

namespace pelunox::debug::bandit {

struct BetaArm {
    double alpha = 1.0;
    double beta = 1.0;
    uint64_t plays = 0;
    uint64_t cost_ms = 0;
    double credit = 0.0;
    bool operator==(const BetaArm&) const = default;
};

// Credited signatures kept, newest last.
inline constexpr size_t kMaxCredited = 5000;

struct DebugBandit {
    std::map<std::string, BetaArm> arms;
    std::vector<std::string> credited;
    uint64_t total_plays = 0;

    // The stored bandit, or the empty one when the file is missing or bad
    // (a bad one is set aside).
    static DebugBandit load(const DebugStore& store);
    // Writes "bandit.json"; failures are dropped.
    void save(const DebugStore& store) const;
    Json to_json() const;
    static Result<DebugBandit> from_json(const Json& value);

    void seed_from_prior(const DebugBandit& prior, double weight);
    std::optional<std::string> select(ChaCha& rng) const;
    void update(const std::string& key, uint64_t new_signatures, uint64_t elapsed_ms, bool ran, ChaCha& rng);
    const BetaArm* arm(const std::string& key) const;
    BetaArm& arm_mut(const std::string& key) { return arms[key]; }
    bool is_credited(const std::string& signature) const;
    void credit_signature(const std::string& signature);
    // The best eight arms by credit: "key  credit=1.25 plays=3" lines, or
    // "no oracle plays yet".
    std::string to_summary() const;
};

// A draw from Gamma(shape, 1) (Marsaglia and Tsang; shapes below 1 by the
// boost from shape + 1).
double sample_gamma(double shape, ChaCha& rng);

}  // namespace pelunox::debug::bandit
