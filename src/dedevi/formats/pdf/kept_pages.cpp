#include "dedevi/formats/pdf/layout.hpp"
#include "dedevi/formats/pdf/layout_parts.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <optional>

#include <libdeflate.h>

namespace pelunox::dedevi::pdf {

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
    uint32_t bold_lead = 0;
    float left = 0, right = 0, top = 0, bottom = 0, size = 0;
    bool bold = false, right_to_left = false, monospace = false;
    // No padding: every byte written is set.
    uint8_t heading : 7 = 0;
    uint8_t lost_glyphs : 1 = 0;
};

struct PieceRecord {
    uint32_t text_size = 0;
    float left = 0, right = 0;
};

static_assert(sizeof(PageHeader) == 12 && sizeof(LineRecord) == 36 && sizeof(PieceRecord) == 12);

constexpr size_t kBlockBytes = 64 * 1024;  // packed pages per compressed block, at least

// Packed bytes a document's pages make, at most, to be kept as they came:
// a manual of a few dozen pages is never packed, compressed and unpacked.
constexpr size_t kLooseBytes = 256 * 1024;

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

// The bytes of the hyphen `text` ends with: "-", the hyphen U+2010 (some
// fonts map their hyphen's glyph to it), or the soft hyphen U+00AD (the
// glyph TeX sets where it breaks a word, in some encodings); 0 for none.
size_t line_end_hyphen(std::string_view text, bool& soft)
{
    soft = false;
    if (text.ends_with('-'))
        return 1;
    if (text.ends_with("\u2010"))
        return 3;
    if (text.ends_with("\u00AD")) {
        soft = true;
        return 2;
    }
    return 0;
}

}  // namespace

// A line that ends in a word broken by a hyphen, and the next line that
// goes on with it in lower case.
bool breaks_word(std::string_view line, std::string_view next)
{
    bool soft = false;
    const size_t hyphen = line_end_hyphen(line, soft);
    return hyphen > 0 && line.size() > hyphen &&
           word_byte(static_cast<unsigned char>(line[line.size() - hyphen - 1])) && !next.empty() && next[0] >= 'a' &&
           next[0] <= 'z';
}

bool unhyphenated(const KeptPages* kept, std::string& text, std::string_view next)
{
    bool soft = false;
    const size_t hyphen = line_end_hyphen(text, soft);
    if (hyphen == 0 || text.size() <= hyphen || next.empty())
        return false;
    const size_t end = text.size() - hyphen;
    size_t start = end;
    while (start > 0 && word_byte(static_cast<unsigned char>(text[start - 1])))
        --start;
    size_t tail = 0;
    while (tail < next.size() && word_byte(static_cast<unsigned char>(next[tail])))
        ++tail;
    if (start == end || tail == 0)
        return false;
    // A soft hyphen is only ever drawn where a word breaks: the word is
    // whole again.
    if (soft) {
        text.resize(end);
        return true;
    }
    const std::string_view head = std::string_view(text).substr(start, end - start);
    auto capitals = [](std::string_view word) {
        return word.size() >= 2 && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    };
    if (next[0] >= 'A' && next[0] <= 'Z' && !(capitals(head) && capitals(next.substr(0, tail))))
        return true;  // a compound's parts: the hyphen stays, the space goes
    if (capitals(head) && next[0] >= 'a' && next[0] <= 'z')
        return true;  // an abbreviation is a compound's part before a lower-case word
    std::string joined(head);
    joined += next.substr(0, tail);
    const bool option = start > 0 && text[start - 1] == '-';
    const bool compound = kept && kept->has_word(head) && kept->has_word(next.substr(0, tail));
    if (!(kept && kept->has_word(joined)) && (option || compound))
        return true;  // the hyphen stays, the space goes
    text.resize(end);
    return true;
}

uint64_t word_hash(std::string_view word)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : word)
        h = (h ^ c) * 0x100000001b3ull;
    return h;
}

namespace {

// The hashes of the words of `text` a hyphen at a line end could have
// broken: four letters or more.
template <typename Set>

void add_words(std::string_view text, Set& words)
{
    // The hyphen U+2010 parts words as "-" does.
    auto in_word = [&](size_t at) {
        return word_byte(static_cast<unsigned char>(text[at])) && !text.substr(at).starts_with("\u2010");
    };
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && !in_word(i))
            ++i;
        const size_t start = i;
        while (i < text.size() && in_word(i))
            ++i;
        // A word right before a hyphen at the line's end is half a word.
        bool soft = false;
        const size_t hyphen = line_end_hyphen(text.substr(i), soft);
        if (i - start >= 4 && !(hyphen > 0 && i + hyphen == text.size()))
            words.insert(word_hash(text.substr(start, i - start)));
    }
}

}  // namespace

bool KeptPages::has_word(std::string_view word) const { return words_.contains(word_hash(word)); }

void KeptPages::HashSet::insert(uint64_t hash)
{
    if (hash == 0) {
        zero_ = true;
        return;
    }
    // At most half full: the table doubles, its hashes placed anew.
    if ((count_ + 1) * 2 > slots_.size()) {
        std::vector<uint64_t> old(std::max<size_t>(slots_.size() * 2, 1024), 0);
        old.swap(slots_);
        count_ = 0;
        for (const uint64_t h : old)
            if (h != 0)
                insert(h);
    }
    const size_t mask = slots_.size() - 1;
    for (size_t at = (hash ^ (hash >> 29)) & mask;; at = (at + 1) & mask) {
        if (slots_[at] == hash)
            return;
        if (slots_[at] == 0) {
            slots_[at] = hash;
            ++count_;
            return;
        }
    }
}

bool KeptPages::HashSet::contains(uint64_t hash) const
{
    if (hash == 0)
        return zero_;
    if (slots_.empty())
        return false;
    const size_t mask = slots_.size() - 1;
    for (size_t at = (hash ^ (hash >> 29)) & mask;; at = (at + 1) & mask) {
        if (slots_[at] == hash)
            return true;
        if (slots_[at] == 0)
            return false;
    }
}

void KeptPages::add(PageLines page)
{
    if (!page.ruled.empty())
        ruled_.emplace(pages_.size(), std::move(page.ruled));
    page.ruled.clear();
    const PageHeader header = header_of(page);
    for (const auto& line : page.lines) {
        bytes_by_size_[half_points(double(float(line.size)))] += line.text.size();
        if (line.monospace)
            monospace_bytes_ += line.text.size();
        tagged_headings_ = tagged_headings_ || line.heading != 0;
        add_words(line.text, words_);
    }
    text_bytes_ += header.text;
    count_edges(page);
    // Pages are kept as they came while no block would be full yet.
    if (blocks_.empty() && open_.empty() && loose_bytes_ + packed_size(header) < kLooseBytes) {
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
                                     static_cast<uint32_t>(line.bold_lead), float(line.left), float(line.right),
                                     float(line.top), float(line.bottom), float(line.size), line.bold,
                                     line.right_to_left, line.monospace, line.heading, line.lost_glyphs});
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
    PageLines page = take_lines(index);
    if (const auto found = ruled_.find(index); found != ruled_.end()) {
        page.ruled = std::move(found->second);
        ruled_.erase(found);
    }
    return page;
}

PageLines KeptPages::take_lines(size_t index)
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
        line.bold_lead = record.bold_lead;
        line.monospace = record.monospace;
        line.right_to_left = record.right_to_left;
        line.heading = record.heading;
        line.lost_glyphs = record.lost_glyphs;
        line.pieces.reserve(record.pieces);
        for (uint32_t k = 0; k < record.pieces; ++k) {
            const auto piece = read_raw<PieceRecord>(piece_records);
            piece_records += sizeof(PieceRecord);
            line.pieces.push_back({take_text(piece.text_size), piece.left, piece.right});
        }
    }
    return page;
}

}  // namespace pelunox::dedevi::pdf
