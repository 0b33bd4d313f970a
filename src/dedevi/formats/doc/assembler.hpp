#pragma once
// Turning a range of a legacy Word file's decoded text into blocks: the
// special characters (paragraph, cell and row marks, fields, pictures, note
// references), emphasis from runs, styles and piece properties, headings,
// list entries and tables.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dedevi/error.hpp"
#include "dedevi/formats/doc/lists.hpp"
#include "dedevi/formats/doc/stsh.hpp"
#include "dedevi/formats/doc/text_stream.hpp"
#include "dedevi/model/document.hpp"
#include "dedevi/shared/assets.hpp"
#include "dedevi/shared/drawingml.hpp"

namespace pelunox::dedevi::formats::doc {

struct AssemblerInput {
    TextStream text;
    Runs chp_runs;
    Runs pap_runs;
    std::vector<std::string> grpprls;
    std::vector<std::optional<uint32_t>> piece_grpprl;  // per piece
    stsh::Stylesheet styles;
    lists::Lists lists;
    std::map<size_t, std::string> note_refs;  // character index -> note id
    std::multimap<size_t, std::string> bookmarks;  // character index -> names starting there
    std::string data;                        // the Data stream
};

class Assembler {
public:
    explicit Assembler(AssemblerInput input) : in_(std::move(input)) {}

    Expected<std::vector<Block>> build_blocks(size_t start, size_t end);
    sprm::Emphasis char_style(uint64_t fc, size_t index) const;
    std::vector<Asset> take_assets() { return sink_.take(); }
    size_t size() const { return in_.text.size(); }

private:
    struct Range;
    const std::string* piece_grpprl(size_t index) const;
    // The picture anchored at fc: its Data stream offset and its bytes.
    std::optional<std::pair<uint32_t, Blip>> picture(uint64_t fc) const;
    Expected<void> end_paragraph(Range& r, char32_t c, uint64_t fc, size_t index);
    Expected<void> flush_table(Range& r);

    AssemblerInput in_;
    lists::Counters counters_;
    AssetSink sink_;
    // The emphasis of the last character looked up, for the fcs [lo, hi)
    // that share its paragraph run, character run and piece: the characters
    // of a run ask for the same, one after another.
    struct StyleSpan {
        uint64_t lo = 0, hi = 0;
        uint32_t piece = 0;
        sprm::Emphasis emphasis;
    };
    mutable StyleSpan last_style_;
};

}  // namespace pelunox::dedevi::formats::doc
