#pragma once
// From the words of PDF pages to document blocks: words to lines (a line
// ends where the next word leaves its height or jumps back left), lines to
// paragraphs (same size, the page's usual line gap, never upwards), and
// paragraphs set clearly larger than the body text to headings, one level
// per size from the largest; runs of lines split into aligned columns are
// tables (formats/pdf/tables.hpp). Also the findings over the text: pages
// without text, broken encodings and the document's classification.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dedevi/error.hpp"
#include "dedevi/model/document.hpp"

namespace pelunox::dedevi::pdf {

struct Word {
    std::string text;
    double x = 0, y = 0, width = 0, height = 0;  // y grows downwards
    double font_size = 0;                        // 0: unknown (the height stands in)
    bool space_after = false;
    bool bold = false;
};

// Words of a line between two wide gaps (a column gap: more than twice the
// word's height).
struct Piece {
    std::string text;
    double left = 0, right = 0;
};

struct Line {
    std::string text;
    double left = 0, right = 0, top = 0, bottom = 0;
    double size = 0;  // the font size of most of its characters
    bool bold = false;  // most of its characters are bold
    bool right_to_left = false;  // its base direction (text and pieces in reading order)
    // The pieces of a line split by wide gaps; none when the line is one
    // piece (its text and extent are the line's).
    std::vector<Piece> pieces;
};

struct PageLines {
    std::vector<Line> lines;
    bool has_text = false;
};

// A page's lines as they are kept until the whole document is read (the
// body size and the heading levels depend on all of it): the texts end to
// end in one string, each line's place, size and marks in a small record
// beside them, positions and sizes as floats.
class KeptPage {
public:
    KeptPage() = default;
    // Implicit: a page of lines is kept so.
    KeptPage(const PageLines& page);
    PageLines lines() const;
    bool has_text() const { return has_text_; }
    size_t text_bytes() const { return text_.size(); }
    // The font size and the bytes of text of each line.
    template <typename Each>
    void for_each_line_size(Each each) const
    {
        for (const auto& line : lines_)
            each(double(line.size), size_t(line.text_size));
    }

private:
    struct LineRecord {
        uint32_t text_size = 0;
        uint32_t pieces = 0;  // its pieces' records follow the records of the lines before
        float left = 0, right = 0, top = 0, bottom = 0, size = 0;
        bool bold = false, right_to_left = false;
    };
    struct PieceRecord {
        uint32_t text_size = 0;
        float left = 0, right = 0;
    };
    std::string text_;  // each line's text, then its pieces' texts
    std::vector<LineRecord> lines_;
    std::vector<PieceRecord> pieces_;
    bool has_text_ = false;
};

enum class Classification { TextBased, Scanned, ImageBased, Mixed };
std::string_view classification_name(Classification classification);

PageLines group_lines(const std::vector<Word>& words);
// Fails only when a table cannot be paid from the conversion's cell budget.
// The pages are released as soon as their text is in the blocks.
Expected<std::vector<Block>> lay_out(std::vector<KeptPage> pages);
// The same written as Markdown, as the document pass writes those blocks,
// each block as soon as it is laid out, so that the document's blocks are
// never held all at once; charged to the conversion's byte budget.
Expected<std::string> lay_out_markdown(std::vector<KeptPage> pages);

// Replacement and private-use characters: at least 3 of them and at least
// 5% of the characters that are not white space.
struct EncodingCount {
    uint64_t characters = 0;
    uint64_t suspicious = 0;
    void add(std::string_view text);
    bool broken() const;
};

// By text alone: every page has text (TextBased), none has (Scanned), some
// have (Mixed). Images are not listed by the extractor, so ImageBased is
// never the answer.
Classification classify(size_t pages, size_t pages_with_text);

}  // namespace pelunox::dedevi::pdf
