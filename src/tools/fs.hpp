#pragma once
// The file-system walks and the glob matcher behind the fs tool.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/glob.hpp"

namespace re2 {
class RE2;
}

namespace pelunox::tools::fs {

inline constexpr int kGlobMaxDepth = 24;
inline constexpr size_t kGlobMatchCap = 4096;
inline constexpr size_t kSearchHitLimit = 80;
inline constexpr size_t kSearchFileBudget = 4000;
inline constexpr uint64_t kSearchMaxFileBytes = 1'000'000;
inline constexpr uint64_t kMeasureEntryLimit = 20'000;

struct SearchHit {
    std::string path;
    uint64_t line = 0;
    std::string text;
};

struct MeasureResult {
    uint64_t bytes = 0;
    uint64_t files = 0;
    uint64_t dirs = 0;
    bool partial = false;
};

// The glob matcher of core/text/glob.hpp, under the name the fs tool uses.
using pelunox::glob_match;

// What a walk passes over, as if it were not there: the places (by their
// real location) of the manager's own, and, for a search, the texts that
// hold a secret hidden from the model (a match would tell it, letter by
// letter, what the secret is). Unset: nothing.
struct PassOver {
    std::function<bool(const std::filesystem::path& real)> place;
    std::function<bool(std::string_view text)> text;
};

// Appends the full paths of entries below `folder` whose path relative to
// `root` matches the pattern. Hidden names are skipped, links not entered.
void glob_walk(const std::filesystem::path& root, const std::filesystem::path& folder, std::string_view pattern,
               std::vector<std::string>& results, int depth, const PassOver& over = {});

// Appends hits of lines holding the query (or matching `expression` when
// given) below `folder`, in name order, until `limit` hits or the budget of
// files runs out.
void search_walk(const std::filesystem::path& folder, const std::filesystem::path& root, std::string_view query,
                 const re2::RE2* expression, size_t limit, std::vector<SearchHit>& hits, size_t& budget,
                 const PassOver& over = {});

MeasureResult measure_walk(const std::filesystem::path& path, uint64_t limit, const PassOver& over = {});

// Lower-cased (ASCII) extension of the final component; "" when none.
std::string path_ext(const std::filesystem::path& path);

}  // namespace pelunox::tools::fs
