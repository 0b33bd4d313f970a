#pragma once
// The legacy Word (97-2003 binary) reader: the compound file's streams, the
// file information block, the piece table and the decoded text, the
// formatted-disk-page runs, the notes, and the assembly into blocks.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "dedevi/error.hpp"
#include "dedevi/model/document.hpp"

namespace pelunox::dedevi::formats::doc {

inline constexpr std::string_view kLogTarget = "dedevi::formats::doc";

Expected<Document> parse(std::string_view bytes);

// The CPs of a plex whose fc/lcb pair sits at `fib_offset` in the FIB, with
// data elements of `data_size` bytes (0: a plex of CPs only), and its
// element count.
std::pair<std::vector<uint32_t>, uint64_t> parse_plc(std::string_view fib, std::string_view table,
                                                     uint64_t fib_offset, uint64_t data_size);

// The WHATWG encoding for a FIB language id.
std::string_view encoding_for_lid(uint16_t lid);

}  // namespace pelunox::dedevi::formats::doc
