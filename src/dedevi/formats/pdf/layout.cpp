#include "dedevi/formats/pdf/layout.hpp"
#include "core/text/utf8.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <optional>

#include <libdeflate.h>

#include "dedevi/conversion.hpp"
#include "dedevi/formats/pdf/bidi.hpp"
#include "dedevi/formats/pdf/markers.hpp"
#include "dedevi/formats/pdf/tables.hpp"
#include "dedevi/render/markdown/document.hpp"
#include "dedevi/shared/list_build.hpp"
#include "dedevi/shared/text.hpp"

namespace pelunox::dedevi::pdf {

namespace {

constexpr double kColumnGap = 2.0;  // word heights

// Sizes are compared in half points. A file can give any size at all: one
// beyond every page counts as the largest there is and one that is not a
// number as none, so that the tallies and rank keys made of them stay in
// range.
long half_points(double size)
{
    constexpr double kLargest = 1e9;
    if (std::isnan(size))
        return 0;
    return std::lround(std::clamp(size * 2, -kLargest, kLargest));
}

double word_size(const Word& w) { return w.font_size > 0 ? w.font_size : w.height; }

bool blank(std::string_view text)
{
    for (char c : text)
        if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'))
            return false;
    return true;
}

// The line made of the words `words[order[k]]` for k in [first, last): a
// space where the words' boxes leave a gap or a word says one follows, a
// new piece where the gap is a column's. Its text is written once into room
// for all of it; `sizes` (half points -> characters, in the order first
// met) is the caller's, reused from line to line.
Line build_line(std::span<const Word> words, const std::vector<uint32_t>& order, size_t first, size_t last,
                std::vector<std::pair<long, size_t>>& sizes)
{
    Line line;
    size_t bytes = last - first;  // a space after each word at most
    for (size_t k = first; k < last; ++k)
        bytes += words[order[k]].text.size();
    line.text.reserve(bytes);
    sizes.clear();
    size_t chars = 0, bold_chars = 0;
    size_t piece_start = 0;  // where the open piece's text starts in the line's
    double right = 0;
    bool space_pending = false;
    // The words of a line mostly share their size: its half points are
    // worked out when it changes.
    double last_size = std::numeric_limits<double>::quiet_NaN();
    long last_half_points = 0;
    for (size_t k = first; k < last; ++k) {
        const Word& w = words[order[k]];
        if (k == first) {
            line.pieces.push_back({{}, w.x, w.x});
            line.left = w.x;
            line.top = w.y;
            line.bottom = w.y + w.height;
        } else {
            const double gap = w.x - right;
            if (space_pending || gap > 0.15 * std::max(w.height, 1.0)) {
                if (gap > kColumnGap * std::max(w.height, 1.0)) {
                    line.pieces.back().text = line.text.substr(piece_start);
                    line.text.push_back(' ');
                    piece_start = line.text.size();
                    line.pieces.push_back({{}, w.x, w.x});
                } else {
                    line.text.push_back(' ');
                }
            }
            line.left = std::min(line.left, w.x);
            line.top = std::min(line.top, w.y);
            line.bottom = std::max(line.bottom, w.y + w.height);
        }
        line.text += w.text;
        right = w.x + w.width;
        line.pieces.back().right = right;
        space_pending = w.space_after;
        if (const double s = word_size(w); !(s == last_size)) {
            last_size = s;
            last_half_points = half_points(s);
        }
        const long size = last_half_points;
        auto tally = std::find_if(sizes.begin(), sizes.end(), [&](const auto& s) { return s.first == size; });
        if (tally == sizes.end())
            sizes.emplace_back(size, w.text.size());
        else
            tally->second += w.text.size();
        chars += w.text.size();
        if (w.bold)
            bold_chars += w.text.size();
    }
    // A line of one piece keeps its text once: the piece's is the line's.
    if (line.pieces.size() > 1)
        line.pieces.back().text = line.text.substr(piece_start);
    // The size of most of its characters; of two with as many, the larger.
    const std::pair<long, size_t>* most = nullptr;
    for (const auto& size : sizes)
        if (!most || size.second > most->second || (size.second == most->second && size.first > most->first))
            most = &size;
    line.size = most ? double(most->first) / 2 : 0;
    line.bold = bold_chars * 2 > chars;
    line.right = right;
    return line;
}

// A paragraph, or a table when `table` holds the run of a page's lines.
struct Paragraph {
    std::string text;
    double size = 0;
    bool bold = false;
    size_t lines = 0;
    double left = 0;
    const PageLines* page = nullptr;
    std::optional<TableRun> table;
    std::vector<TablePart> more;  // the table's rows on the pages after
    std::optional<Marker> marker;
    bool note = false;  // a footnote of its page
};

// Text that ends a sentence, so that the next page starts a new paragraph.
bool ends_sentence(std::string_view text)
{
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    if (text.empty())
        return true;
    for (std::string_view end : {".", "!", "?", ":", ";", "\"", ")", "\u201D", "\u00BB", "\u061F", "\u06D4", "\u3002"})
        if (text.ends_with(end))
            return true;
    return false;
}

// The size of most characters of the document.
long body_size(const KeptPages& pages)
{
    long body = 0;
    size_t most = 0;
    for (const auto& [size, chars] : pages.bytes_by_size())
        if (chars > most) {
            most = chars;
            body = size;
        }
    return body;
}

bool starts_note(std::string_view text)
{
    return !text.empty() && ((text[0] >= '0' && text[0] <= '9') || text.starts_with("*") ||
                             text.starts_with("\u2020") || text.starts_with("\u2021"));
}

// "1Source" (a raised note number set close to its text) as "1 Source".
std::string spaced_note_number(std::string text)
{
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits > 0 && digits < text.size() && text[digits] != ' ' && text[digits] != '.' && text[digits] != ')')
        text.insert(digits, 1, ' ');
    return text;
}

// The footnotes of a page: its last lines, set smaller than the body text,
// from the first of them that starts with a note's number or sign.
size_t first_note_line(const PageLines& page, long body)
{
    size_t first = page.lines.size();
    while (first > 0 && double(half_points(page.lines[first - 1].size)) < 0.9 * double(body))
        --first;
    if (first == 0 || first == page.lines.size())
        return page.lines.size();
    for (size_t k = first; k < page.lines.size(); ++k)
        if (starts_note(page.lines[k].text))
            return k;
    return page.lines.size();
}

}  // namespace

std::string_view classification_name(Classification classification)
{
    switch (classification) {
    case Classification::TextBased:
        return "TextBased";
    case Classification::Scanned:
        return "Scanned";
    case Classification::ImageBased:
        return "ImageBased";
    case Classification::Mixed:
        return "Mixed";
    }
    return "TextBased";
}

namespace {

size_t characters(std::string_view text)
{
    size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

// The extractor may read the columns of a table one after another, as
// blocks of text: a run of lines going down, then a run beside it at the
// same heights. Lines of short pieces that sit beside a line of the run
// before, at its height, become part of it again (a row read cell by
// cell), and the run's lines are put back in order from the top.
void join_side_by_side(std::vector<Line>& lines)
{
    // Longer lines beside one another are columns of running text.
    constexpr size_t kLongestCell = 30;  // characters
    auto height = [](const Line& l) { return std::max(l.bottom - l.top, 1.0); };
    auto is_short = [&](const Line& l) {
        if (l.pieces.size() == 1)
            return characters(l.text) <= kLongestCell;
        for (const auto& piece : l.pieces)
            if (characters(piece.text) > kLongestCell)
                return false;
        return true;
    };
    // The text of a line's only piece, which was left to the line's.
    auto spell_out = [](Line& l) {
        if (l.pieces.size() == 1)
            l.pieces.front().text = l.text;
    };
    // Runs of lines each lower than the one before; a page that is one run
    // has nothing to join.
    auto goes_up = [&](const Line& before, const Line& line) { return line.top < before.top - 0.5 * height(line); };
    bool one_run = true;
    for (size_t i = 1; i < lines.size() && one_run; ++i)
        one_run = !goes_up(lines[i - 1], lines[i]);
    if (one_run)
        return;
    std::vector<std::vector<Line>> runs;
    for (auto& line : lines) {
        if (runs.empty() || goes_up(runs.back().back(), line))
            runs.emplace_back();
        runs.back().push_back(std::move(line));
    }
    std::vector<std::vector<Line>> joined;
    for (auto& run : runs) {
        if (joined.empty()) {
            joined.push_back(std::move(run));
            continue;
        }
        std::vector<Line>& before = joined.back();
        std::vector<size_t> partner(run.size(), SIZE_MAX);
        size_t matched = 0;
        for (size_t k = 0; k < run.size(); ++k) {
            if (!is_short(run[k]))
                continue;
            for (size_t j = 0; j < before.size(); ++j) {
                const Line& b = before[j];
                if (std::fabs(b.top - run[k].top) <= 0.5 * height(b) && run[k].left > b.right && is_short(b)) {
                    partner[k] = j;
                    ++matched;
                    break;
                }
            }
        }
        if (matched < 2) {
            joined.push_back(std::move(run));
            continue;
        }
        for (size_t k = 0; k < run.size(); ++k) {
            if (partner[k] == SIZE_MAX) {
                before.push_back(std::move(run[k]));
                continue;
            }
            Line& b = before[partner[k]];
            spell_out(b);
            spell_out(run[k]);
            b.text += ' ';
            b.text += run[k].text;
            for (auto& piece : run[k].pieces)
                b.pieces.push_back(std::move(piece));
            b.right = run[k].right;
            b.top = std::min(b.top, run[k].top);
            b.bottom = std::max(b.bottom, run[k].bottom);
        }
        std::stable_sort(before.begin(), before.end(), [](const Line& a, const Line& b) { return a.top < b.top; });
    }
    lines.clear();
    for (auto& run : joined)
        for (auto& line : run)
            lines.push_back(std::move(line));
}

// Lines with right-to-left text in reading order.
void put_in_reading_order(PageLines& page)
{
    for (auto& line : page.lines) {
        if (!needs_reordering(line.text))
            continue;
        LogicalText logical = to_logical(line.text);
        line.text = std::move(logical.text);
        line.right_to_left = logical.right_to_left;
        const Direction direction = logical.right_to_left ? Direction::RightToLeft : Direction::LeftToRight;
        if (line.pieces.size() > 1)  // one piece is let go
            for (auto& piece : line.pieces)
                piece.text = to_logical(piece.text, direction).text;
    }
}

}  // namespace

PageLines group_lines(std::span<const Word> words)
{
    PageLines page;
    // The words that are not blank, in order, and where each line starts
    // among them: a line ends where the next word leaves its height or
    // goes back left.
    std::vector<uint32_t> order;
    std::vector<size_t> starts;
    order.reserve(words.size());
    double top = 0, bottom = 0, right = 0;  // of the open line
    for (size_t i = 0; i < words.size(); ++i) {
        const Word& w = words[i];
        if (blank(w.text))
            continue;
        bool starts_line = order.empty();
        if (!starts_line) {
            const double center = w.y + w.height / 2;
            const double line_center = (top + bottom) / 2;
            const double reach = std::max(w.height, bottom - top) / 2;
            const bool same_height = std::fabs(center - line_center) <= reach;
            const bool onward = w.x >= right - std::max(1.0, 0.5 * w.height);
            starts_line = !same_height || !onward;
        }
        if (starts_line) {
            starts.push_back(order.size());
            top = w.y;
            bottom = w.y + w.height;
        } else {
            top = std::min(top, w.y);
            bottom = std::max(bottom, w.y + w.height);
        }
        right = w.x + w.width;
        order.push_back(static_cast<uint32_t>(i));
    }
    page.has_text = !order.empty();
    std::vector<std::pair<long, size_t>> sizes;
    page.lines.reserve(starts.size());
    for (size_t k = 0; k < starts.size(); ++k)
        page.lines.push_back(
            build_line(words, order, starts[k], k + 1 < starts.size() ? starts[k + 1] : order.size(), sizes));
    join_side_by_side(page.lines);
    put_in_reading_order(page);
    // A line of one piece keeps none: its text and extent are the line's.
    for (auto& line : page.lines)
        if (line.pieces.size() == 1)
            line.pieces.clear();
    return page;
}

namespace {

// Every byte printable ASCII (0x20 to 0x7E), eight at a time: a byte below
// 0x20 borrows, one above 0x7E carries into its top bit, and bytes of 0x80
// and above have it already.
bool printable_ascii(std::string_view text)
{
    constexpr uint64_t kOnes = 0x0101010101010101u, kTops = 0x8080808080808080u;
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t x = 0;
        std::memcpy(&x, text.data() + i, sizeof x);
        if (((x | (x - 0x20 * kOnes) | (x + 0x01 * kOnes)) & kTops) != 0)
            return false;
    }
    for (; i < text.size(); ++i)
        if (text[i] < 0x20 || text[i] > 0x7E)
            return false;
    return true;
}

}  // namespace

std::string cleaned_text(std::string text)
{
    if (printable_ascii(text) && text.find("  ") == std::string::npos)
        return text;
    return text::collapse_ws(text::clean_text(text));
}

namespace {

// A packed page: its header, a record per line, a record per piece (the
// pieces of each line after those of the lines before), then the texts,
// each line's followed by its pieces'.
struct PageHeader {
    uint32_t lines = 0, pieces = 0, text = 0;
};
struct LineRecord {
    uint32_t text_size = 0;
    uint32_t pieces = 0;
    float left = 0, right = 0, top = 0, bottom = 0, size = 0;
    bool bold = false, right_to_left = false;
    uint16_t unused = 0;  // no padding: every byte written is set
};
struct PieceRecord {
    uint32_t text_size = 0;
    float left = 0, right = 0;
};
static_assert(sizeof(PageHeader) == 12 && sizeof(LineRecord) == 32 && sizeof(PieceRecord) == 12);

constexpr size_t kBlockBytes = 64 * 1024;  // packed pages per compressed block, at least
// libdeflate's fastest level: its compressor holds about 200 KB while the
// pages come in, and compresses the packed pages of a long document about
// five times as fast as zlib's default level did, to about a tenth more
// bytes (zlib's fastest level gave a fifth more than this, at three times
// the time).
constexpr int kCompressionLevel = 1;

template <typename T>
void append_raw(std::string& out, const T& value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
T read_raw(const char* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

}  // namespace

// Raw deflate, which the decompression reads back.
struct KeptPages::Compressor {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(kCompressionLevel);
    ~Compressor() { libdeflate_free_compressor(compressor); }
    Compressor() = default;
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    // The compressed bytes, or nothing when they would not be fewer.
    std::string compress(const std::string& in)
    {
        if (!compressor || in.size() < 2)
            return {};
        // Room for fewer bytes than came in: a block that does not fit is
        // kept as it is.
        std::string out(in.size() - 1, '\0');
        const size_t size = libdeflate_deflate_compress(compressor, in.data(), in.size(), out.data(), out.size());
        if (size == 0)
            return {};
        out.resize(size);
        out.shrink_to_fit();
        return out;
    }
};

KeptPages::KeptPages() = default;
KeptPages::~KeptPages() = default;
KeptPages::KeptPages(KeptPages&&) noexcept = default;
KeptPages& KeptPages::operator=(KeptPages&&) noexcept = default;

namespace {

PageHeader header_of(const PageLines& page)
{
    PageHeader header;
    header.lines = static_cast<uint32_t>(page.lines.size());
    for (const auto& line : page.lines) {
        header.pieces += static_cast<uint32_t>(line.pieces.size());
        header.text += static_cast<uint32_t>(line.text.size());
        for (const auto& piece : line.pieces)
            header.text += static_cast<uint32_t>(piece.text.size());
    }
    return header;
}

size_t packed_size(const PageHeader& header)
{
    return sizeof header + header.lines * sizeof(LineRecord) + header.pieces * sizeof(PieceRecord) + header.text;
}

// Positions and sizes as they come back from a packed page.
void as_floats(PageLines& page)
{
    auto round = [](double& v) { v = double(float(v)); };
    for (auto& line : page.lines) {
        round(line.left);
        round(line.right);
        round(line.top);
        round(line.bottom);
        round(line.size);
        for (auto& piece : line.pieces) {
            round(piece.left);
            round(piece.right);
        }
    }
}

}  // namespace

namespace {

// Letters and everything past ASCII make up words; other ASCII ends them.
bool word_byte(unsigned char c) { return c >= 0x80 || (c | 0x20) - 'a' < 26u; }

uint64_t word_hash(std::string_view word)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : word)
        h = (h ^ c) * 0x100000001b3ull;
    return h;
}

// The hashes of the words of `text` a hyphen at a line end could have
// broken: four letters or more.
void add_words(std::string_view text, std::unordered_set<uint64_t>& words)
{
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && !word_byte(static_cast<unsigned char>(text[i])))
            ++i;
        const size_t start = i;
        while (i < text.size() && word_byte(static_cast<unsigned char>(text[i])))
            ++i;
        // A word right before a hyphen at the line's end is half a word.
        if (i - start >= 4 && !(i + 1 == text.size() && text[i] == '-'))
            words.insert(word_hash(text.substr(start, i - start)));
    }
}

}  // namespace

bool KeptPages::has_word(std::string_view word) const { return words_.count(word_hash(word)) != 0; }

void KeptPages::add(PageLines page)
{
    const PageHeader header = header_of(page);
    for (const auto& line : page.lines) {
        bytes_by_size_[half_points(double(float(line.size)))] += line.text.size();
        add_words(line.text, words_);
    }
    text_bytes_ += header.text;
    // Pages are kept as they came while no block would be full yet.
    if (blocks_.empty() && open_.empty() && loose_bytes_ + packed_size(header) < kBlockBytes) {
        as_floats(page);
        pages_.push_back({kLoose, static_cast<uint32_t>(loose_.size()), page.has_text});
        loose_bytes_ += packed_size(header);
        loose_.push_back(std::move(page));
        return;
    }
    pack_loose();
    pages_.push_back({static_cast<uint32_t>(blocks_.size()), static_cast<uint32_t>(open_.size()), page.has_text});
    pack(page);
}

void KeptPages::pack_loose()
{
    for (size_t i = 0; i < loose_.size(); ++i) {
        pages_[i].block = static_cast<uint32_t>(blocks_.size());
        pages_[i].offset = static_cast<uint32_t>(open_.size());
        pack(loose_[i]);
    }
    std::vector<PageLines>().swap(loose_);
    loose_bytes_ = 0;
}

void KeptPages::pack(const PageLines& page)
{
    const PageHeader header = header_of(page);
    open_.reserve(open_.size() + packed_size(header));
    append_raw(open_, header);
    for (const auto& line : page.lines)
        append_raw(open_, LineRecord{static_cast<uint32_t>(line.text.size()), static_cast<uint32_t>(line.pieces.size()),
                                     float(line.left), float(line.right), float(line.top), float(line.bottom),
                                     float(line.size), line.bold, line.right_to_left, 0});
    for (const auto& line : page.lines)
        for (const auto& piece : line.pieces)
            append_raw(open_,
                       PieceRecord{static_cast<uint32_t>(piece.text.size()), float(piece.left), float(piece.right)});
    for (const auto& line : page.lines) {
        open_ += line.text;
        for (const auto& piece : line.pieces)
            open_ += piece.text;
    }
    if (open_.size() >= kBlockBytes)
        close_block();
}

void KeptPages::close_block()
{
    Chunk block;
    block.packed_size = open_.size();
    if (!compressor_)
        compressor_ = std::make_unique<Compressor>();
    block.bytes = compressor_->compress(open_);
    block.compressed = !block.bytes.empty();
    if (!block.compressed)
        block.bytes = open_;
    blocks_.push_back(std::move(block));
    open_.clear();
}

PageLines KeptPages::take(size_t index)
{
    compressor_.reset();  // no more pages come
    const Place place = pages_[index];
    if (place.block == kLoose)
        return std::move(loose_[place.offset]);
    const char* bytes = open_.data();
    if (place.block < blocks_.size()) {
        if (unpacked_block_ != place.block) {
            Chunk& block = blocks_[place.block];
            unpacked_.resize(block.packed_size);
            bool unpacked = !block.compressed;
            if (unpacked) {
                unpacked_ = block.bytes;
            } else if (libdeflate_decompressor* d = libdeflate_alloc_decompressor()) {
                size_t size = 0;
                unpacked = libdeflate_deflate_decompress(d, block.bytes.data(), block.bytes.size(), unpacked_.data(),
                                                         unpacked_.size(), &size) == LIBDEFLATE_SUCCESS &&
                           size == block.packed_size;
                libdeflate_free_decompressor(d);
            }
            if (!unpacked)
                throw std::bad_alloc();  // only memory can be short: the block was written here
            std::string().swap(block.bytes);
            unpacked_block_ = place.block;
        }
        bytes = unpacked_.data();
    }
    const char* at = bytes + place.offset;
    const auto header = read_raw<PageHeader>(at);
    const char* records = at + sizeof header;
    const char* piece_records = records + header.lines * sizeof(LineRecord);
    const char* text = piece_records + header.pieces * sizeof(PieceRecord);
    auto take_text = [&](uint32_t size) {
        std::string out(text, size);
        text += size;
        return out;
    };
    PageLines page;
    page.has_text = place.has_text;
    page.lines.reserve(header.lines);
    for (uint32_t i = 0; i < header.lines; ++i) {
        const auto record = read_raw<LineRecord>(records + i * sizeof(LineRecord));
        Line& line = page.lines.emplace_back();
        line.text = take_text(record.text_size);
        line.left = record.left;
        line.right = record.right;
        line.top = record.top;
        line.bottom = record.bottom;
        line.size = record.size;
        line.bold = record.bold;
        line.right_to_left = record.right_to_left;
        line.pieces.reserve(record.pieces);
        for (uint32_t k = 0; k < record.pieces; ++k) {
            const auto piece = read_raw<PieceRecord>(piece_records);
            piece_records += sizeof(PieceRecord);
            line.pieces.push_back({take_text(piece.text_size), piece.left, piece.right});
        }
    }
    return page;
}

namespace {

// The blocks of the pages, each handed to `out.add` as soon as nothing can
// change it any more, with the rank key of a heading; `out.finish` gets the
// headings' levels, in order, once the whole document is read.
template <typename Out>
Expected<void> lay_out_into(KeptPages kept, Out& out)
{
    const long body = body_size(kept);
    // A word broken by a hyphen at a line's end is joined again when the
    // whole word is a word of the text: "applica-" and "tions" make
    // "applications" where it stands elsewhere; "self-" and "contained"
    // keep their hyphen (and their space) when "selfcontained" does not.
    auto unhyphenated = [&kept](std::string& text, std::string_view next) {
        if (text.size() < 2 || text.back() != '-' || next.empty() || (next[0] >= 'A' && next[0] <= 'Z'))
            return false;
        const size_t end = text.size() - 1;
        size_t start = end;
        while (start > 0 && word_byte(static_cast<unsigned char>(text[start - 1])))
            --start;
        size_t tail = 0;
        while (tail < next.size() && word_byte(static_cast<unsigned char>(next[tail])))
            ++tail;
        if (start == end || tail == 0)
            return false;
        std::string joined = text.substr(start, end - start);
        joined += next.substr(0, tail);
        if (!kept.has_word(joined))
            return false;
        text.pop_back();
        return true;
    };
    // Each page is unpacked as it is laid out and let go soon after; the
    // places of the pages do not move, so a table may point into them.
    std::vector<PageLines> pages(kept.size());

    // Clearly larger short paragraphs are headings, and so are short bold
    // lines at least of the body's size that end no sentence; one level per
    // size (bold before regular) from the largest, given once the whole
    // document is read.
    auto is_heading = [&](const Paragraph& p) {
        if (p.table || p.marker || p.note || p.lines > 3 || p.text.size() > 200)
            return false;
        const long size = half_points(p.size);
        if (double(size) >= double(body) * 1.2)
            return true;
        return p.bold && size >= body && p.lines == 1 && p.text.size() <= 120 && !ends_sentence(p.text);
    };
    auto rank_key = [](const Paragraph& p) { return half_points(p.size) * 2 + (p.bold ? 1 : 0); };

    // A paragraph becomes a block as soon as nothing can join it any more:
    // its text is not kept twice, and the pages before are let go.
    std::vector<ListEntry> items;
    std::vector<double> indents;  // of the open items' levels
    std::vector<long> headings;   // rank keys
    auto flush_items = [&]() -> Expected<void> {
        std::vector<Block> lists;
        list::flush_list(lists, items);
        for (auto& list : lists)
            TRY(out.add(std::move(list), std::nullopt));
        return {};
    };
    auto emit = [&](Paragraph& p) -> Expected<void> {
        if (!p.marker) {
            TRY(flush_items());
            indents.clear();
        }
        if (p.table) {
            std::vector<TablePart> parts{{&p.page->lines, *p.table}};
            parts.insert(parts.end(), p.more.begin(), p.more.end());
            return out.add(Block{TRY(table_of(parts))}, std::nullopt);
        }
        if (p.marker) {
            std::string text = cleaned_text(p.text.substr(p.marker->length));
            // Deeper items sit further right; a level ends where an item
            // starts left of it.
            while (!indents.empty() && p.left < indents.back() - 2)
                indents.pop_back();
            if (indents.empty() || p.left > indents.back() + 2)
                indents.push_back(p.left);
            ListEntry entry;
            entry.blocks.push_back(Block{Block::Paragraph{{Inline::plain(std::move(text))}}});
            entry.kind = p.marker->kind;
            entry.number = p.marker->number;
            entry.level = static_cast<uint32_t>(indents.size() - 1);
            items.push_back(std::move(entry));
            return {};
        }
        const bool heading = is_heading(p);
        std::string text = cleaned_text(std::move(p.text));  // the paragraph is let go after
        if (heading) {
            headings.push_back(rank_key(p));
            return out.add(Block{Block::Heading{1, {Inline::plain(std::move(text))}, std::nullopt}}, headings.back());
        }
        return out.add(Block{Block::Paragraph{{Inline::plain(std::move(text))}}}, std::nullopt);
    };

    // Paragraphs page by page. Lines of one paragraph sit at the page's
    // usual distance; a paragraph break adds a fifth of a line or more, and
    // a line with a list marker starts an item. A paragraph that runs on at
    // the top of the next page continues there; the notes of a page follow
    // the paragraph its text ends with. Only the last paragraph can still
    // grow: `paragraphs` holds it alone once there is one.
    std::vector<Paragraph> paragraphs;
    std::vector<Paragraph> notes;  // of the pages before, waiting for their paragraph to end
    bool runs_on = false;          // the last paragraph may continue on the next page
    auto push = [&](Paragraph p) -> Expected<void> {
        if (!paragraphs.empty()) {
            TRY(emit(paragraphs.back()));
            paragraphs.clear();
        }
        paragraphs.push_back(std::move(p));
        return {};
    };
    auto flush_notes = [&]() -> Expected<void> {
        for (auto& n : notes)
            TRY(push(std::move(n)));
        notes.clear();
        return {};
    };
    size_t released = 0;  // pages let go
    auto gap_between = [](const Line& a, const Line& b) { return b.top - a.bottom; };
    auto height_of = [](const Line& a) { return std::max(a.bottom - a.top, 1.0); };
    auto candidate = [&](const Line& a, const Line& b) {
        const double gap = gap_between(a, b);
        return half_points(a.size) == half_points(b.size) && gap >= -0.5 * height_of(a) && gap <= 0.8 * height_of(a);
    };
    auto size_of = [&](const Line& a) { return a.size > 0 ? a.size : height_of(a); };
    auto pitch_of = [](const Line& a, const Line& b) { return b.top - a.top; };
    for (size_t at = 0; at < pages.size(); ++at) {
        pages[at] = kept.take(at);
        const PageLines& page = pages[at];
        // The line before may be the last one of the page before; a table
        // still open looks at its rows.
        size_t keep = at > 0 ? at - 1 : 0;
        if (!paragraphs.empty() && paragraphs.back().table)
            keep = std::min(keep, static_cast<size_t>(paragraphs.back().page - pages.data()));
        for (; released < keep; ++released)
            pages[released] = PageLines{};
        const size_t note_from = first_note_line(page, body);
        // The usual distance between the lines of a paragraph: the most
        // common one of those up to one and a half times the font size
        // (wider ones part paragraphs); when there is none, single spacing.
        std::map<long, size_t> pitches;  // half points -> times
        for (size_t i = 1; i < note_from; ++i) {
            const Line& a = page.lines[i - 1];
            if (candidate(a, page.lines[i]) && pitch_of(a, page.lines[i]) <= 1.5 * size_of(a))
                ++pitches[half_points(pitch_of(a, page.lines[i]))];
        }
        std::optional<double> usual;
        size_t seen = 0;
        for (const auto& [pitch, times] : pitches)
            if (times > seen) {
                seen = times;
                usual = double(pitch) / 2;
            }
        auto same_paragraph = [&](const Line& a, const Line& b) {
            return candidate(a, b) && pitch_of(a, b) <= usual.value_or(1.3 * size_of(a)) + 0.2 * size_of(a);
        };
        const std::vector<TableRun> tables = find_tables(page.lines);
        auto next_table = tables.begin();
        const Line* previous = nullptr;
        size_t start = 0;
        // A table at the end of the page before goes on with the rows at
        // the top of this one.
        if (runs_on && !paragraphs.empty() && paragraphs.back().table) {
            Paragraph& table = paragraphs.back();
            const TablePart last = table.more.empty() ? TablePart{&table.page->lines, *table.table} : table.more.back();
            const Line& row = (*last.lines)[last.run.first + last.run.count - 1];
            size_t rows = 0;
            if (next_table != tables.end() && next_table->first == 0 && continues_table(row, page.lines[0]))
                rows = (next_table++)->count;
            else
                while (rows < note_from && continues_table(row, page.lines[rows]))
                    ++rows;
            if (rows > 0) {
                table.more.push_back({&page.lines, TableRun{0, rows}});
                start = rows;
            }
        }
        for (size_t i = start; i < page.lines.size(); ++i) {
            const Line& line = page.lines[i];
            const bool note = i >= note_from;
            if (!note && next_table != tables.end() && next_table->first == i) {
                TRY(flush_notes());
                // A table's text is read from its rows when it is made.
                TRY(push(Paragraph{{}, line.size, false, next_table->count, line.left, &page, *next_table}));
                i += next_table->count - 1;
                ++next_table;
                previous = nullptr;
                runs_on = i + 1 >= note_from;  // the table may go on on the next page
                continue;
            }
            std::optional<Marker> marker = note ? std::nullopt : marker_of(line.text);
            std::vector<Paragraph>& into = note ? notes : paragraphs;
            const bool new_note = note && (i == note_from || starts_note(line.text));
            bool joins = false;
            if (!marker && !new_note && previous && !into.empty())
                joins = same_paragraph(*previous, line);
            if (!marker && !note && !previous && runs_on && !paragraphs.empty()) {
                const Paragraph& last = paragraphs.back();
                joins = !last.table && half_points(last.size) == half_points(line.size) && last.bold == line.bold;
            }
            if (joins) {
                Paragraph& p = into.back();
                if (!unhyphenated(p.text, line.text))
                    p.text.push_back(' ');
                p.text += line.text;
                ++p.lines;
            } else {
                if (!note)
                    TRY(flush_notes());
                Paragraph p{line.text, line.size, line.bold, 1, line.left, &page, std::nullopt, {}, marker, note};
                if (new_note)
                    p.text = spaced_note_number(std::move(p.text));
                if (note)
                    notes.push_back(std::move(p));
                else
                    TRY(push(std::move(p)));
            }
            previous = &line;
            if (i + 1 == note_from || i + 1 == page.lines.size()) {
                if (!note)
                    runs_on = !paragraphs.empty() &&
                              (paragraphs.back().table || !ends_sentence(paragraphs.back().text));
                previous = note ? previous : nullptr;
            }
        }
        if (!runs_on)
            TRY(flush_notes());
    }
    TRY(flush_notes());
    if (!paragraphs.empty())
        TRY(emit(paragraphs.back()));
    TRY(flush_items());

    std::vector<long> keys = headings;
    std::sort(keys.begin(), keys.end(), std::greater<>());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<uint8_t> levels;
    levels.reserve(headings.size());
    for (long key : headings) {
        const auto rank = std::find(keys.begin(), keys.end(), key) - keys.begin();
        levels.push_back(static_cast<uint8_t>(std::min<long>(rank + 1, 6)));
    }
    return out.finish(levels);
}

// The blocks themselves.
struct BlockList {
    std::vector<Block> blocks;
    std::vector<size_t> headings;

    Expected<void> add(Block&& block, std::optional<long> heading)
    {
        if (heading)
            headings.push_back(blocks.size());
        blocks.push_back(std::move(block));
        return {};
    }
    Expected<void> finish(const std::vector<uint8_t>& levels)
    {
        for (size_t k = 0; k < headings.size(); ++k)
            std::get<Block::Heading>(blocks[headings[k]].v).level = levels[k];
        return {};
    }
};

// The Markdown of the blocks as the document pass writes them (blocks of
// plain text only: no notes, no links, no anchors), each block written and
// let go as it comes. A heading is written with the marks of the deepest
// level; those its level does not need are taken out at the end, in one
// pass over the text.
struct MarkdownText {
    static constexpr uint8_t kDeepest = 6;
    struct Placed {
        size_t heading = 0;  // its index among all headings
        size_t at = 0;       // where its marks start
        size_t size = 0;     // written at the deepest level
    };
    // The clock is read every so many blocks (a block is written in
    // microseconds) and once more at the end.
    static constexpr size_t kBlocksPerClock = 16;
    std::string out;
    std::vector<Placed> placed;  // headings that wrote something
    size_t headings = 0;
    size_t blocks = 0;
    markdown::Ctx ctx;

    Expected<void> add(Block&& block, std::optional<long> heading)
    {
        if (heading)
            std::get<Block::Heading>(block.v).level = kDeepest;
        const std::string text = markdown::render_block(block, ctx);
        block.v.emplace<Block::Rule>();  // let go at once
        const size_t index = heading ? headings++ : 0;
        if (!text.empty()) {
            if (!out.empty())
                out += "\n\n";
            if (heading)
                placed.push_back({index, out.size(), text.size()});
            else
                TRY(conversion::charge_bytes(text.size() + 2));
            out += text;
        }
        if (++blocks % kBlocksPerClock == 0)
            return conversion::check_time();
        return {};
    }

    Expected<void> finish(const std::vector<uint8_t>& levels)
    {
        TRY(conversion::check_time());
        size_t write = 0, read = 0;
        for (const auto& h : placed) {
            const uint8_t level = levels[h.heading];
            TRY(conversion::charge_bytes(h.size - kDeepest + level + 2));
            std::memmove(out.data() + write, out.data() + read, h.at - read);
            write += h.at - read;
            read = h.at + (kDeepest - level);
        }
        std::memmove(out.data() + write, out.data() + read, out.size() - read);
        out.resize(write + out.size() - read);
        if (!out.empty())
            out += '\n';
        return {};
    }
};

}  // namespace

Expected<std::vector<Block>> lay_out(KeptPages pages)
{
    BlockList out;
    TRY(lay_out_into(std::move(pages), out));
    return std::move(out.blocks);
}

Expected<std::string> lay_out_markdown(KeptPages pages)
{
    MarkdownText out;
    // About as much Markdown as text: room for it from the start, so that
    // the text is not copied into a larger string (twice its size, for a
    // moment) as it grows. Room that is not written costs no memory.
    const size_t text = pages.text_bytes();
    out.out.reserve(text + text / 8);
    TRY(lay_out_into(std::move(pages), out));
    return std::move(out.out);
}

bool EncodingCount::add(std::string_view text)
{
    bool valid = true;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t at = 0; at < text.size();) {
        // ASCII is never suspicious, and its blanks do not count: a byte
        // above the space is a character at once. The run is counted apart
        // from the tally, which the compiler would otherwise write back
        // after every byte (the text's bytes may alias it).
        uint64_t ascii = 0;
        for (; at < text.size() && bytes[at] < 0x80; ++at) {
            const unsigned char b = bytes[at];
            ascii += b > ' ' || !(b == ' ' || b == '\t' || b == '\n' || b == '\r');
        }
        characters += ascii;
        if (at >= text.size())
            break;
        const Utf8Char u = utf8_decode(text, at);
        at += u.size;
        valid = valid && u.valid;
        const char32_t c = u.code;
        if (c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == 0xA0)
            continue;
        ++characters;
        if (c == 0xFFFD || (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000)
            ++suspicious;
    }
    return valid;
}

bool EncodingCount::broken() const { return suspicious >= 3 && suspicious * 20 >= characters; }

Classification classify(size_t pages, size_t pages_with_text)
{
    if (pages_with_text == 0)
        return Classification::Scanned;
    if (pages_with_text < pages)
        return Classification::Mixed;
    return Classification::TextBased;
}

}  // namespace pelunox::dedevi::pdf
