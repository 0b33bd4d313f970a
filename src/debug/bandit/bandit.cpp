/*
 * Learns which arm pays off: select() draws a theta for each arm, normally from its Beta
 * distribution, and takes the largest. An episode seeds a working bandit from the stored one, then
 * alternates select() and update(), and saves at the end. update() turns an outcome into one more
 * alpha or beta, which shifts later draws. The credited list decides what counts as new, so a
 * caller asks is_credited() before update() and calls credit_signature() after it.
 */
#include "debug/bandit/bandit.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "debug/stored.hpp"

namespace pelunox::debug::bandit {

// Draws by rejection: a normal z made from two uniforms gives the candidate d * (1 + c * z)^3,
// returned once a third uniform accepts it. The shape must be above zero, which select() checks
// first.
double sample_gamma(double shape, ChaCha& rng)
{
    // One level of recursion is enough, as a positive shape plus 1 is at least 1. Shape 0.5 draws
    // from 1.5 and scales by u squared.
    if (shape < 1.0) {
        double g = sample_gamma(shape + 1.0, rng);
        double u = rng.next_unit();
        return g * std::pow(u, 1.0 / shape);
    }
    const double d = shape - 1.0 / 3.0;
    const double c = 1.0 / std::sqrt(9.0 * d);
    const double two_pi = 2.0 * M_PI;
    for (;;) {
        double u1 = rng.next_unit();
        double u2 = rng.next_unit();
        // next_unit() can return 0, whose logarithm is not finite.
        if (u1 <= 1e-12)
            continue;
        double z = std::sqrt(-2.0 * std::log(u1)) * std::cos(two_pi * u2);
        double v = 1.0 + c * z;
        if (v <= 0.0)
            continue;
        double v3 = v * v * v;
        double u3 = rng.next_unit();
        // A cheap bound that accepts without the logarithms of the exact test below.
        if (u3 < 1.0 - 0.0331 * z * z * z * z)
            return d * v3;
        if (std::log(u3) < 0.5 * z * z + d * (1.0 - v3 + std::log(v3)))
            return d * v3;
    }
}

DebugBandit DebugBandit::load(const DebugStore& store)
{
    return read_stored<DebugBandit>(store, store.bandit_path()).value_or(DebugBandit{});
}

void DebugBandit::save(const DebugStore& store) const
{
    (void)store.write_json(store.bandit_path(), to_json());
}

Json DebugBandit::to_json() const
{
    Json list = Json::object();
    for (const auto& [key, a] : arms) {
        Json arm = Json::object();
        arm["alpha"] = a.alpha;
        arm["beta"] = a.beta;
        arm["plays"] = a.plays;
        arm["cost_ms"] = a.cost_ms;
        arm["credit"] = a.credit;
        list[key] = std::move(arm);
    }
    Json j = Json::object();
    j["arms"] = std::move(list);
    j["credited"] = credited;
    j["total_plays"] = total_plays;
    return j;
}

// One missing or mistyped field refuses the whole value, so stored and default arms never mix. The
// names must match those to_json() writes.
Result<DebugBandit> DebugBandit::from_json(const Json& value)
{
    FieldReader r(value);
    auto arms_json = r.get<Json>("arms");
    auto credited_json = r.get<Json>("credited");
    auto total = r.get<uint64_t>("total_plays");
    if (!arms_json || !arms_json->is_object() || !credited_json || !credited_json->is_array() || !total)
        return fail("not an oracle bandit");
    DebugBandit b;
    b.total_plays = *total;
    for (const auto& [key, item] : arms_json->items()) {
        FieldReader a(item);
        auto alpha = a.get<double>("alpha");
        auto beta = a.get<double>("beta");
        auto plays = a.get<uint64_t>("plays");
        auto cost = a.get<uint64_t>("cost_ms");
        auto credit = a.get<double>("credit");
        if (!alpha || !beta || !plays || !cost || !credit)
            return fail("arm \"" + key + "\" is not a Beta arm");
        b.arms[key] = BetaArm{*alpha, *beta, *plays, *cost, *credit};
    }
    for (const auto& s : *credited_json) {
        if (!s.is_string())
            return fail("a credited signature is not a text");
        b.credited.push_back(s.get<std::string>());
    }
    return b;
}

// Shrinks the evidence beyond the uniform Beta(1, 1): with weight 0.5 an alpha of 5 becomes (5 -
// 1) * 0.5 + 1 = 3. Plays, cost and credit are not taken over, while the credited signatures
// replace the list whole, so an old find earns nothing again.
void DebugBandit::seed_from_prior(const DebugBandit& prior, double weight)
{
    for (const auto& [key, p] : prior.arms) {
        BetaArm& target = arm_mut(key);
        target.alpha = (p.alpha - 1.0) * weight + 1.0;
        target.beta = (p.beta - 1.0) * weight + 1.0;
    }
    credited = prior.credited;
}

std::optional<std::string> DebugBandit::select(ChaCha& rng) const
{
    const std::string* best = nullptr;
    double best_theta = 0.0;
    for (const auto& [key, a] : arms) {
        double theta;
        // from_json() does not check the sign, and a Gamma draw needs a positive shape, so such an
        // arm gets a uniform theta.
        if (a.alpha <= 0.0 || a.beta <= 0.0) {
            theta = rng.next_unit();
        } else {
            double x = sample_gamma(a.alpha, rng);
            double y = sample_gamma(a.beta, rng);
            // Tiny shapes can make both draws 0, and 0 / 0 would never compare as larger.
            theta = x + y <= 0.0 ? rng.next_unit() : x / (x + y);
        }
        // The null test takes the first arm even at theta 0; the strict comparison leaves a tie
        // with the earlier key.
        if (!best || theta > best_theta) {
            best = &key;
            best_theta = theta;
        }
    }
    if (!best)
        return std::nullopt;
    return *best;
}

// Time divides the reward in steps of 250 ms: a new signature after 1000 ms earns 1 / 4 = 0.25, as
// does a run under 500 ms that found nothing new. Credit adds the reward as it is, but alpha and
// beta move by whole steps, so there it serves as the probability of a success.
void DebugBandit::update(const std::string& key, uint64_t new_signatures, uint64_t elapsed_ms, bool ran, ChaCha& rng)
{
    BetaArm& a = arm_mut(key);
    a.plays += 1;
    a.cost_ms += elapsed_ms;
    uint64_t units = std::max<uint64_t>(elapsed_ms / 250, 1);
    double base = new_signatures > 0 ? 1.0 : (ran ? 0.25 : 0.0);
    double reward = base / static_cast<double>(units);
    a.credit += reward;
    double p = std::min(1.0, reward);
    bool success;
    // A certain success draws no random number. A reward of 0 does draw one, but nothing is below
    // a threshold of 0, so it fails.
    if (p >= 1.0) {
        success = true;
    } else {
        // p * 2^64 as an unsigned threshold, saturating.
        long double scaled = static_cast<long double>(p) * 18446744073709551616.0L;
        bool saturated = scaled >= 18446744073709551615.0L;
        uint64_t threshold = saturated ? UINT64_MAX : static_cast<uint64_t>(scaled);
        success = saturated || rng.next_u64() < threshold;
    }
    if (success)
        a.alpha += 1.0;
    else
        a.beta += 1.0;
    total_plays += 1;
}

const BetaArm* DebugBandit::arm(const std::string& key) const
{
    auto it = arms.find(key);
    return it == arms.end() ? nullptr : &it->second;
}

bool DebugBandit::is_credited(const std::string& signature) const
{
    return std::find(credited.begin(), credited.end(), signature) != credited.end();
}

void DebugBandit::credit_signature(const std::string& signature)
{
    if (is_credited(signature))
        return;
    credited.push_back(signature);
    // The oldest are at the front; an overlong list read from the store is cut to size here too.
    if (credited.size() > kMaxCredited)
        credited.erase(credited.begin(), credited.begin() + static_cast<long>(credited.size() - kMaxCredited));
}

std::string DebugBandit::to_summary() const
{
    if (arms.empty())
        return "no oracle plays yet";
    struct Row {
        const std::string* key;
        double credit;
        uint64_t plays;
    };
    std::vector<Row> rows;
    for (const auto& [key, a] : arms)
        rows.push_back({&key, a.credit, a.plays});
    // Arms of equal credit stay in key order.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) { return x.credit > y.credit; });
    std::string out;
    for (size_t i = 0; i < rows.size() && i < 8; ++i) {
        if (i)
            out += '\n';
        out += fmt::format("{}  credit={:.2f} plays={}", *rows[i].key, rows[i].credit, rows[i].plays);
    }
    return out;
}

}  // namespace pelunox::debug::bandit
