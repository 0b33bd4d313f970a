/*
 * Cuts text into overlapping pieces that know their starting character and line. cut_pieces trims
 * the text, moves a window over it in character positions and uses CharOffsets to turn these into
 * byte offsets for slicing. Line numbers come from a running count that moves along with the
 * pieces, so the text is not counted again from the start for each one.
 */
#include "workspace_index/chunker.hpp"

#include <algorithm>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::workspace_index {

namespace {

// Byte offsets of the characters of a text; plain positions for ASCII text.
class CharOffsets {
public:
    explicit CharOffsets(std::string_view text)
    {
        bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii) {
            count_ = text.size();
            return;
        }
        for (size_t at = 0; at < text.size(); at += utf8_decode(text, at).size)
            offsets_.push_back(at);
        count_ = offsets_.size();
        // One extra entry for the end, so that byte(count()) is valid: "aé" gives the offsets 0,
        // 1, 3 and a count of 2.
        offsets_.push_back(text.size());
    }
    size_t count() const { return count_; }
    size_t byte(size_t ch) const { return offsets_.empty() ? ch : offsets_[ch]; }

private:
    size_t count_ = 0;
    std::vector<size_t> offsets_;
};

}  // namespace

std::vector<Piece> cut_pieces(std::string_view text)
{
    std::string_view trimmed = unicode_trim(text);
    // Valid only because `trimmed` is a view into `text`.
    const size_t lead_bytes = static_cast<size_t>(trimmed.data() - text.data());
    const CharOffsets chars(trimmed);
    const size_t n = chars.count();

    // Line feeds before a byte offset of the trimmed text, counted once
    // forward as the pieces advance.
    size_t counted_to = 0;
    uint64_t lines = 1 + static_cast<uint64_t>(std::count(text.begin(), text.begin() + lead_bytes, '\n'));
    auto line_at = [&](size_t byte) {
        if (byte < counted_to) {
            lines -= static_cast<uint64_t>(std::count(trimmed.begin() + byte, trimmed.begin() + counted_to, '\n'));
        } else {
            lines += static_cast<uint64_t>(std::count(trimmed.begin() + counted_to, trimmed.begin() + byte, '\n'));
        }
        counted_to = byte;
        return lines;
    };

    std::vector<Piece> pieces;
    auto keep = [&](size_t s, size_t e) {
        size_t from = chars.byte(s), to = chars.byte(e);
        std::string_view piece = trimmed.substr(from, to - from);
        if (unicode_blank(piece))
            return;
        pieces.push_back(Piece{std::string(piece), s, line_at(from)});
    };
    if (n <= kChunkChars) {
        if (n > 0)
            keep(0, n);
        return pieces;
    }
    for (size_t s = 0;;) {
        size_t e = std::min(s + kChunkChars, n);
        if (s + kChunkChars < n) {
            // `e` moves only if a line feed is found; one at position 1550 makes the first piece
            // end at 1551 and the next start at 1351.
            for (size_t p = e; p <= e + kLineLookahead && p < n; ++p) {
                if (trimmed[chars.byte(p)] == '\n') {
                    e = p + 1;
                    break;
                }
            }
        }
        keep(s, e);
        if (e >= n)
            break;
        // Without line feeds, 3000 characters give 0–1500, 1300–2800 and 2600–3000. The overlap
        // must stay smaller than kChunkChars, or `s` would not advance and the loop would not end.
        s = e < kChunkOverlap ? 0 : e - kChunkOverlap;
    }
    return pieces;
}

}  // namespace pelunox::workspace_index
