/*
 * Decodes the pieces into parallel arrays and finds property runs by fc. decode_text goes through
 * the pieces in order, reading two-byte units from uncompressed ones and code page bytes from
 * compressed ones, the latter through UnitDecoder. Its counter only grows, which keeps cps sorted
 * for the binary search in index_of_cp. Runs sorts once on construction, and both forms of
 * containing rely on that order.
 */
#include "dedevi/formats/doc/text_stream.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "dedevi/shared/bytes.hpp"
#include "dedevi/shared/encoding.hpp"
#include "dedevi/shared/text.hpp"

namespace pelunox::dedevi::formats::doc {

namespace {

bool is_lead_byte(std::string_view encoding, uint8_t b)
{
    if (encoding == "Shift_JIS")
        return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    if (encoding == "GBK" || encoding == "Big5" || encoding == "EUC-KR")
        return b >= 0x81 && b <= 0xFE;
    return false;
}

// Each unit decoded on its own, remembered so a code page is asked once per
// distinct unit.
class UnitDecoder {
public:
    explicit UnitDecoder(std::string_view encoding) : encoding_(encoding) {}

    const std::u32string& decode(std::string_view unit)
    {
        // A unit is one or two bytes. The 0x10000 bit keeps two-byte keys clear of the 256
        // single-byte slots. References returned from either store stay valid while the decoder
        // lives, even when the map grows.
        const uint32_t key = unit.size() == 1 ? uint8_t(unit[0]) : 0x10000u | bytes::raw_u16(unit, 0);
        if (key < 256) {
            if (!single_done_[key]) {
                single_[key] = text::to_u32(encoding::decode(unit, encoding_));
                single_done_[key] = true;
            }
            return single_[key];
        }
        auto it = double_.find(key);
        if (it == double_.end())
            it = double_.emplace(key, text::to_u32(encoding::decode(unit, encoding_))).first;
        return it->second;
    }

private:
    std::string encoding_;
    std::array<std::u32string, 256> single_;
    std::array<bool, 256> single_done_{};
    std::unordered_map<uint32_t, std::u32string> double_;
};

}  // namespace

size_t TextStream::index_of_cp(uint32_t cp) const
{
    // A CP inside a surrogate pair has no entry of its own: with cps 0, 1, 3, asking for 2 gives
    // index 2, the character after the pair.
    return size_t(std::lower_bound(cps.begin(), cps.end(), cp) - cps.begin());
}

Runs::Runs(std::vector<Run> runs) : runs_(std::move(runs))
{
    std::stable_sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) { return a.fc_start < b.fc_start; });
}

const Run* Runs::containing(uint64_t fc) const
{
    uint64_t same_until = 0;
    return containing(fc, same_until);
}

const Run* Runs::containing(uint64_t fc, uint64_t& same_until) const
{
    // Finds the first run starting after fc and steps back one. Of several runs with the same
    // start, the last in input order is therefore the one examined, and no earlier run is tried if
    // it ends too soon.
    auto it = std::upper_bound(runs_.begin(), runs_.end(), fc,
                               [](uint64_t v, const Run& r) { return v < r.fc_start; });
    const uint64_t next_start = it == runs_.end() ? UINT64_MAX : it->fc_start;
    if (it == runs_.begin())
        return nullptr;
    --it;
    if (fc >= it->fc_end)
        return nullptr;
    // A later run takes over at its own start even if this one reaches further: with runs 0-100
    // and 40-60, a lookup at 10 gives 40.
    same_until = std::min<uint64_t>(it->fc_end, next_start);
    return &*it;
}

TextStream decode_text(std::string_view word, const std::vector<Piece>& pieces, uint64_t total,
                       std::string_view encoding)
{
    TextStream out;
    UnitDecoder decoder(encoding);
    uint64_t counter = 0;
    // One entry per character: at most one per CP and one per byte.
    const size_t expected = size_t(std::min<uint64_t>(total, word.size()));
    out.chars.reserve(expected);
    out.fcs.reserve(expected);
    out.cps.reserve(expected);
    out.pieces.reserve(expected);
    // Appends to all four arrays together so that they share one index. It reads counter as it
    // stands, so callers record first and advance afterwards.
    auto record = [&](char32_t c, uint64_t fc, uint32_t piece) {
        out.chars.push_back(c);
        out.fcs.push_back(uint32_t(fc));
        out.cps.push_back(uint32_t(counter));
        out.pieces.push_back(piece);
    };
    for (uint32_t pi = 0; pi < pieces.size() && counter < total; ++pi) {
        const Piece& p = pieces[pi];
        // A piece with a reversed CP range counts as empty instead of wrapping round to a huge
        // length.
        const uint64_t span = p.end_cp > p.first_cp ? uint64_t(p.end_cp - p.first_cp) : 0;
        const uint64_t k = std::min(span, total - counter);
        if (!p.compressed) {
            auto body = bytes::slice(word, p.fc, 2 * k);
            if (!body)
                continue;
            for (uint64_t u = 0; u < k; ++u) {
                const uint16_t unit = bytes::raw_u16(*body, 2 * u);
                const uint64_t fc = p.fc + 2 * u;
                // A valid pair becomes one entry at the fc of its high half but uses two CPs: D83D
                // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The bound on u keeps the read of
                // the low half inside the piece.
                if (unit >= 0xD800 && unit <= 0xDBFF && u + 1 < k) {
                    const uint16_t low = bytes::raw_u16(*body, 2 * u + 2);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        record(0x10000 + ((char32_t(unit) - 0xD800) << 10) + (low - 0xDC00), fc, pi);
                        counter += 2;
                        ++u;
                        continue;
                    }
                }
                // A surrogate left without its partner becomes U+FFFD, so chars holds no
                // surrogates from uncompressed pieces.
                record(unit >= 0xD800 && unit <= 0xDFFF ? char32_t(0xFFFD) : char32_t(unit), fc, pi);
                counter += 1;
            }
            continue;
        }
        auto body = bytes::slice(word, p.fc, k);
        if (!body)
            continue;
        for (uint64_t i = 0; i < k;) {
            // A lead byte that ends the piece is decoded alone, so no unit crosses into the next
            // piece.
            const uint64_t len = is_lead_byte(encoding, uint8_t((*body)[i])) && i + 1 < k ? 2 : 1;
            // If a unit decodes to several characters, they share one fc and CP. The counter moves
            // by bytes, so a two-byte character uses two CPs.
            for (char32_t c : decoder.decode(body->substr(size_t(i), size_t(len))))
                record(c, p.fc + i, pi);
            counter += len;
            i += len;
        }
    }
    return out;
}

}  // namespace pelunox::dedevi::formats::doc
