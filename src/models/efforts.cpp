/*
 * Ranks reasoning-effort names, sorts lists of them and picks the supported one closest to a
 * request. Sorting and picking both take their order from effort_rank.
 */
#include "models/efforts.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace pelunox::models {

std::optional<int> effort_rank(std::string_view name)
{
    if (name == "low")
        return 0;
    if (name == "medium")
        return 1;
    if (name == "high")
        return 2;
    if (name == "xhigh")
        return 3;
    return std::nullopt;
}

void sort_efforts(std::vector<std::string>& names)
{
    // 4 is one past the rank of "xhigh", so names without a rank compare equal to each other and
    // after the ranked ones.
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return effort_rank(a).value_or(4) < effort_rank(b).value_or(4);
    });
}

std::optional<std::string> map_reasoning_effort(std::string_view requested,
                                                const std::vector<std::string>& supported)
{
    auto want = effort_rank(requested);
    if (!want || supported.empty())
        return std::nullopt;
    for (const auto& s : supported)
        if (s == requested)
            return s;
    const std::string* best = nullptr;
    int best_distance = std::numeric_limits<int>::max();
    int best_rank = -1;
    for (const auto& s : supported) {
        auto rank = effort_rank(s);
        if (!rank)
            continue;
        int distance = std::abs(*rank - *want);
        // For "medium" (1) against "low" and "high", both lie 1 away: "low" is taken first, then
        // "high" replaces it because 2 > 0.
        if (distance < best_distance || (distance == best_distance && *rank > best_rank)) {
            best = &s;
            best_distance = distance;
            best_rank = *rank;
        }
    }
    if (best)
        return *best;
    return supported.front();
}

}  // namespace pelunox::models
