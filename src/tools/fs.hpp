#pragma once
// The file-system walks and the glob matcher behind the fs tool.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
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

// What a walk passes over, as if it were not there: the places of the
// manager's own, judged by what the walk opened (`place`: a folder entered,
// or what a link leads to; `identity`: a file met in a folder already
// judged, by its device and inode), and, for a search, the texts that hold
// a secret hidden from the model (a match would tell it, letter by letter,
// what the secret is). Unset: nothing.
struct PassOver {
    std::function<bool(int fd)> place;
    std::function<bool(uint64_t dev, uint64_t ino)> identity;
    std::function<bool(std::string_view text)> text;
};

// The walks hold every folder open as they go, and enter a folder or open
// a file by its name in the one above it: what they judged is what they
// read.
struct Entry {
    std::string name;
    bool folder = false;  // a folder, not a link to one
    bool link = false;
};
// The entries of the folder open on `dir` (O_PATH is enough), "." and ".."
// left out, in the folder's order.
std::optional<std::vector<Entry>> list_held(int dir);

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
