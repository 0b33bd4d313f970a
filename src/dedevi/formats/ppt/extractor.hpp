#pragma once
// The state of one PowerPoint conversion: the record walk with its limits,
// the text of the shape being read, and the slide and notes segments that
// become the document's blocks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dedevi/error.hpp"
#include "dedevi/formats/ppt/styletext.hpp"
#include "dedevi/model/document.hpp"
#include "dedevi/shared/list_build.hpp"

namespace pelunox::dedevi::formats::ppt {

struct Master {
    int32_t id = 0;
    styletext::MasterStyles styles;
};

// The blocks [begin, end) of the document's blocks in the order read.
struct Segment {
    size_t begin = 0, end = 0;
    std::optional<int32_t> slide_id;
    bool notes = false;
};

// A paragraph of the shape being flushed, before it becomes a block.
struct ShapeParagraph {
    std::vector<Inline> inlines;
    uint16_t indent = 0;
    styletext::Tri bullet = styletext::Tri::Unset;
};

class Extractor {
public:
    // Walks a record sequence depth-first; fails only on the record limits.
    // A walk started inside open containers counts them towards the depth.
    Expected<void> walk(std::string_view data, size_t outer_depth = 0);
    void atom(uint16_t type, std::string_view body);
    void flush_shape();
    void end_segment(std::optional<int32_t> slide_id);
    std::vector<Block> into_blocks() &&;
    // Room for about this many blocks, so that the list is not moved as it
    // grows (at most a bounded number: the count comes from the file).
    void expect_blocks(size_t count);

    std::vector<Master> masters;
    size_t selected_master = 0;
    bool notes_mode = false;
    bool encrypted = false;
    bool recovery = false;

private:
    // The record count's limit and the time, once records_ is counted.
    Expected<void> record_limits() const;

    std::vector<Segment> segments_;
    // Every segment's blocks one after the other; those from segment_begin_
    // on make the segment under way.
    std::vector<Block> blocks_;
    size_t segment_begin_ = 0;
    std::vector<ListEntry> pending_entries_;
    // Starts a shape: no text and no runs yet.
    void open_shape();

    // The shape being read, and the room a flush works in: kept from one
    // shape to the next instead of allocated for each.
    bool shape_open_ = false;
    std::u32string shape_text_;
    uint64_t shape_units_ = 0;  // the text's length in UTF-16 units
    styletext::StyleRuns shape_runs_;
    bool shape_has_runs_ = false;
    std::vector<ShapeParagraph> paragraphs_;
    uint8_t text_type_ = 1;
    uint64_t shape_counter_ = 0;
    uint64_t records_ = 0;
};

}  // namespace pelunox::dedevi::formats::ppt
