#pragma once
// From the words of PDF pages to document blocks: words to lines (a line
// ends where the next word leaves its height or jumps back left), lines to
// paragraphs (same size, the page's usual line gap, never upwards), and
// paragraphs set clearly larger than the body text to headings, one level
// per size from the largest; runs of lines split into aligned columns are
// tables (formats/pdf/tables.hpp). Also the findings over the text: pages
// without text, broken encodings and the document's classification.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dedevi/error.hpp"
#include "dedevi/formats/pdf/bidi.hpp"
#include "dedevi/model/document.hpp"

namespace pelunox::dedevi::pdf {

struct Word {
    std::string text;
    double x = 0, y = 0, width = 0, height = 0;  // y grows downwards
    double font_size = 0;                        // 0: unknown (the height stands in)
    bool space_after = false;
    bool bold = false;
    bool monospace = false;  // set in a font of fixed width
    uint8_t heading = 0;     // the level of the tagged heading it is part of (0: none)
    // Some of its glyphs are of a font that names no character for them
    // and are missing from its text (a Persian font's final kaf): the text
    // is not what the page shows.
    bool lost_glyphs = false;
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
    double size = 0;             // the font size of most of its characters
    bool bold = false;           // most of its characters are bold
    bool monospace = false;      // most of its characters are of a fixed-width font
    bool right_to_left = false;  // its base direction (text and pieces in reading order)
    uint8_t heading = 0;         // the tagged heading level of most of its characters (0: none)
    // A word of it lost glyphs (Word::lost_glyphs). The text alone cannot
    // tell: a heading's outline entry then says what the page shows.
    bool lost_glyphs = false;
    size_t bold_lead = 0;  // the bytes of its first words set in bold, up to the first that is not
    // The pieces of a line split by wide gaps; none when the line is one
    // piece (its text and extent are the line's).
    std::vector<Piece> pieces;
    // Gaps within its pieces wider than a word space and narrower than a
    // column's, left to right: the space at `at` in its text stands from
    // `left` to `right`. A table's columns set close together are apart
    // by such a gap in every row (see group_lines).
    struct Gap {
        double left = 0, right = 0;
        size_t at = 0;
    };
    std::vector<Gap> narrow_gaps;
};

// A table read from the rules a page draws between and around its cells:
// the page's lines [first, first + count) are its text, which its rows
// hold cell by cell (a cell merged over several columns or rows holds its
// text in the first of them, the others stay empty), cells left to right
// as drawn.
struct RuledTable {
    size_t first = 0;
    size_t count = 0;
    std::vector<std::vector<std::string>> rows;
    bool right_to_left = false;  // most of its text is written right to left: its first column is the rightmost
};

struct PageLines {
    std::vector<Line> lines;
    bool has_text = false;
    std::vector<RuledTable> ruled;
};

// The pages' lines as they are kept until the whole document is read (the
// body size and the heading levels depend on all of it), taken back page
// by page in order as they are laid out. Each page is packed as a small
// record per line and per piece (positions and sizes as floats) and the
// texts end to end; the packed pages are gathered into blocks of about
// 64 KB, and each full block is compressed (a long document's text then
// takes a third of its size or less while the rest is read). Until the
// pages would fill four blocks they are kept as they came, their positions
// and sizes made floats: a short document is never packed and unpacked.
class KeptPages {
public:
    KeptPages();
    ~KeptPages();
    KeptPages(KeptPages&&) noexcept;
    KeptPages& operator=(KeptPages&&) noexcept;

    void add(PageLines page);
    size_t size() const { return pages_.size(); }
    bool has_text(size_t page) const { return pages_[page].has_text; }
    // The bytes of text kept: the lines' and their pieces'.
    size_t text_bytes() const { return text_bytes_; }
    // The bytes of the lines set in a fixed-width font.
    size_t monospace_bytes() const { return monospace_bytes_; }
    // Whether a line is part of a tagged heading: the document is tagged,
    // and its tags tell its headings.
    bool tagged_headings() const { return tagged_headings_; }
    // The bytes of line text by font size, in half points.
    const std::map<long, size_t>& bytes_by_size() const { return bytes_by_size_; }
    // Whether `word` (letters only) is a word of the text kept, as a word
    // of its own and not broken over a line end.
    bool has_word(std::string_view word) const;
    // Takes out the page's running headers and footers: a line at its top
    // or bottom whose text (numbers aside) stands at the same height on two
    // pages at least, and on at least half of the pages with text, or on
    // two in a row at a height where lines repeated so stand on half of
    // them (a chapter's title over its pages, the next chapter's over its
    // own). A line set clearly larger than the body text is a heading and
    // stays, unless it carries the page's number (page `index` of the
    // document) where lines that do stand on half of the pages.
    void drop_running(PageLines& page, size_t index);
    // Page `page`'s lines back, positions and sizes as the floats they were
    // kept as. Pages are taken in order, each once: what is taken is let go.
    PageLines take(size_t page);

private:
    struct Place {
        uint32_t block = 0;   // index into blocks_; blocks_.size() for the open one
        uint32_t offset = 0;  // of its packed bytes in the block
        bool has_text = false;
    };
    struct Chunk {
        std::string bytes;  // compressed, or packed when it was not worth it
        size_t packed_size = 0;
        bool compressed = false;
    };
    PageLines take_lines(size_t page);
    void close_block();
    void count_edges(const PageLines& page);
    void pack(const PageLines& page);
    // The pages kept as they came, packed in order.
    void pack_loose();

    static constexpr uint32_t kLoose = UINT32_MAX;  // a page's block while it is kept as it came

    std::vector<Place> pages_;
    // The ruled tables of the pages that have any, kept apart from their
    // packed lines.
    std::map<size_t, std::vector<RuledTable>> ruled_;
    std::vector<PageLines> loose_;  // the first pages, while they fill less than a block
    size_t loose_bytes_ = 0;        // what they take packed
    std::vector<Chunk> blocks_;
    std::string open_;      // packed pages of the block being filled
    std::string unpacked_;  // the block being taken from
    size_t unpacked_block_ = SIZE_MAX;
    size_t text_bytes_ = 0;
    size_t monospace_bytes_ = 0;
    std::map<long, size_t> bytes_by_size_;
    // A set of 64-bit hashes in one table, open addressing: a document's
    // words are tens of thousands, one allocation each in a node set.
    class HashSet {
    public:
        void insert(uint64_t hash);
        bool contains(uint64_t hash) const;

    private:
        std::vector<uint64_t> slots_;  // 0: empty (a hash of 0 is `zero_`)
        size_t count_ = 0;
        bool zero_ = false;
    };
    HashSet words_;  // hashes of the text's words
    // The lines at the pages' edges by the hash of their running key (their
    // text and height: a long document's body lines at its pages' edges,
    // kept as strings, took a quarter of a megabyte), with the pages they
    // stand on.
    struct EdgeLine {
        uint32_t pages = 0;      // the pages it stands on
        uint32_t last_page = 0;  // the last of them, counting text pages from 1
        long height = 0;         // the height it stands at, in points
        bool in_a_row = false;   // on two text pages in a row somewhere
    };
    std::unordered_map<uint64_t, EdgeLine> edge_lines_;
    // The pages of the edge lines standing on two text pages in a row, by
    // the height they stand at; counted once all pages are in.
    std::unordered_map<long, uint32_t> running_heights_;
    // The pages of the edge lines that carry their page's number, by
    // numbered_key.
    std::unordered_map<uint64_t, uint32_t> numbered_lines_;
    bool running_heights_counted_ = false;
    uint32_t text_pages_ = 0;
    bool tagged_headings_ = false;
    struct Compressor;
    std::unique_ptr<Compressor> compressor_;  // while pages are added
};

// An entry of the document's outline (bookmarks): its title, its depth (1
// for the top entries) and the 0-based page it leads to (-1: none).
struct OutlineEntry {
    std::string title;
    unsigned level = 1;
    int page = -1;
};

enum class Classification { TextBased, Scanned, ImageBased, Mixed };
std::string_view classification_name(Classification classification);

// `seen`, when given, is what the brackets of the document's pages before
// said of the way its producer mapped their glyphs (bidi.hpp): a page whose
// own brackets do not tell goes by it, and the page's are added to it.
PageLines group_lines(std::span<const Word> words, BracketEvidence* seen = nullptr);
// A paragraph's or a cell's text as text::clean_text and then
// text::collapse_ws make it. Printable ASCII with no two blanks in a row,
// most of a PDF's text, is what they give back unchanged: it skips both.
std::string cleaned_text(std::string text);
// Fails only when a table cannot be paid from the conversion's cell budget.
// The pages are released as soon as their text is in the blocks.
// Where the document has an outline, its entries are the headings, with
// their levels: a paragraph that reads as an entry's title on the entry's
// page. Without one, a tagged document's heading elements are; without
// either, headings are told by their size.
Expected<std::vector<Block>> lay_out(KeptPages pages, std::vector<OutlineEntry> outline = {});
// The same written as Markdown, as the document pass writes those blocks,
// each block as soon as it is laid out, so that the document's blocks are
// never held all at once; charged to the conversion's byte budget.
Expected<std::string> lay_out_markdown(KeptPages pages, std::vector<OutlineEntry> outline = {});

// Replacement and private-use characters: at least 3 of them and at least
// 5% of the characters that are not white space.
struct EncodingCount {
    uint64_t characters = 0;
    uint64_t suspicious = 0;
    // False when the text is no valid UTF-8 (a character utf8_decode finds
    // ill-formed), which is counted all the same.
    bool add(std::string_view text);
    bool broken() const;
};

// By text alone: every page has text (TextBased), none has (Scanned), some
// have (Mixed). Images are not listed by the extractor, so ImageBased is
// never the answer.
Classification classify(size_t pages, size_t pages_with_text);

}  // namespace pelunox::dedevi::pdf
