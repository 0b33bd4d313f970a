#pragma once
// The decoded text of a legacy Word file and what addresses it: pieces of
// the piece table, one entry per character (its fc, CP and piece), and the
// formatted-disk-page runs of character and paragraph properties.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dedevi/formats/doc/sprm.hpp"

namespace pelunox::dedevi::formats::doc {

struct Piece {
    std::optional<uint32_t> grpprl;  // index into the grpprl list
    uint32_t first_cp = 0;
    uint32_t end_cp = 0;
    uint64_t fc = 0;
    bool compressed = false;
};

struct TextStream {
    std::vector<char32_t> chars;
    std::vector<uint32_t> fcs;  // streams are at most 128 MiB
    std::vector<uint32_t> cps;
    std::vector<uint32_t> pieces;

    size_t size() const { return chars.size(); }
    // The number of characters whose CP is below cp.
    size_t index_of_cp(uint32_t cp) const;
};

struct Run {
    uint32_t fc_start = 0;
    uint32_t fc_end = 0;
    std::string_view chpx;  // character runs
    uint16_t istd = 0;      // paragraph runs
    sprm::PapDelta pap;     // paragraph runs
};

// Runs sorted by fc start (stable), looked up by the fc they contain.
class Runs {
public:
    Runs() = default;
    explicit Runs(std::vector<Run> runs);
    const Run* containing(uint64_t fc) const;
    // The same, and the fc up to which every fc from the run's start on
    // finds that run too (none found: nothing is said of it).
    const Run* containing(uint64_t fc, uint64_t& same_until) const;
    size_t size() const { return runs_.size(); }

private:
    std::vector<Run> runs_;
};

// Decodes the pieces into the stream, up to `total` CPs.
TextStream decode_text(std::string_view word, const std::vector<Piece>& pieces, uint64_t total,
                       std::string_view encoding);

}  // namespace pelunox::dedevi::formats::doc
