#pragma once
// Rendering Markdown that arrives in pieces (a model's answer as it
// streams): settled text at the front of the pending buffer is cut off,
// parsed and rendered once; the unfinished rest stays pending.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "md/ast/tree.hpp"
#include "md/parse/defs.hpp"
#include "md/parse/lines.hpp"
#include "md/render/style.hpp"

namespace pelunox::md::stream {

// One unit of settled output.
struct Chunk {
    enum class Kind { Text, Diagram, Image };
    Kind kind = Kind::Text;
    // Text: rendered lines ending with a blank line. Diagram: the raw body
    // of a fenced block of a diagram language. Image: the block rendered
    // alone (the textual fallback).
    std::string text;
    std::string url;  // Image: the picture's address
    std::string alt;  // Image: its alternative text

    bool operator==(const Chunk&) const = default;
};

class StreamRenderer {
public:
    // `diagram_langs`: fence languages (compared in lower case) whose blocks
    // come out raw as diagram chunks. The width is at least 4.
    StreamRenderer(render::Style style, size_t width, std::vector<std::string> diagram_langs);

    // Appends streamed text; returns the chunks that became settled.
    std::vector<Chunk> push(std::string_view text);

    // Settles and returns everything still pending.
    std::vector<Chunk> finish();

    // Definitions seen elsewhere, for references in text rendered later.
    void seed(const parse::Defs& defs);

    // The unsettled text without its leading line feeds (a preview).
    std::string_view pending() const;

    // Drops the unsettled text (it will not be rendered).
    void discard_pending();

    void set_width(size_t width);
    size_t width() const { return width_; }

    // Cuts off and renders every settled piece at the front; with `final`
    // everything counts as settled.
    std::vector<Chunk> drain(bool final);

private:
    enum class Mode { Unknown, Html, Fence, Plain };

    // Where the settled piece at the front of the buffer ends, or none.
    std::optional<size_t> piece_end(bool final);
    std::optional<size_t> piece_end_final();
    void drop_leading_blank_lines(bool final);
    void reset_scan();
    // The text from the front mark on, and moving the mark past a piece.
    std::string_view rest() const;
    void cut_front(size_t n);
    // Whether the piece is a fenced block of a diagram language.
    bool diagram_piece(std::string_view piece) const;
    // Blocks parsed whose text is still to be rendered into `out[at]`.
    struct RenderJob {
        ast::Blocks blocks;
        bool image = false;  // rendered alone, as an image's fallback
        size_t at = 0;
        size_t weight = 0;   // the size of the text they were read from
    };
    // The chunks of one settled piece (a diagram block's, when `diagram`),
    // read with the definitions as they stand and its own, which are kept.
    // With `jobs` the text chunks are left empty and their blocks queued
    // there instead.
    void piece_chunks(std::string_view piece, bool diagram, std::vector<Chunk>& out, std::vector<RenderJob>* jobs);
    // Renders queued blocks into their chunks, on several threads when
    // there is much of them.
    void render_jobs(std::vector<RenderJob>& jobs, std::vector<Chunk>& out) const;

    render::Style style_;
    size_t width_;
    std::vector<std::string> diagram_langs_;
    parse::Defs defs_;
    std::string buf_;
    size_t head_ = 0;  // where the unsettled text begins in buf_

    // How far the front piece has been examined, so that each push looks at
    // new lines only.
    Mode mode_ = Mode::Unknown;
    std::string element_;  // Html: the element line 0 opened
    parse::Fence fence_;   // Fence: the opening fence of line 0
    size_t next_line_ = 0; // offset of the first line not yet examined
    size_t line0_end_search_ = 0;
};

}  // namespace pelunox::md::stream
