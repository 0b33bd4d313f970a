/*
 * Reads the style records out of the STSH bytes and then resolves each one along its base chain.
 * Stylesheet::read makes two passes: the first fills a map of RawStyle by istd through read_std,
 * the second climbs from a style to its root and applies properties on the way back down. Each
 * result is stored as soon as it is known, so a later chain stops at the first style already
 * resolved. The raw styles are views into the input and do not outlive read.
 */
#include "dedevi/formats/doc/stsh.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "dedevi/log.hpp"
#include "dedevi/shared/bytes.hpp"

namespace pelunox::dedevi::formats::doc::stsh {

namespace {

constexpr std::string_view kStshTarget = "dedevi::formats::doc::stsh";
constexpr uint16_t kIstdNil = 4095;

struct RawStyle {
    uint16_t sti = 0;
    uint16_t base = kIstdNil;
    bool paragraph = false;
    std::string_view papx;  // istd followed by a grpprl
    std::string_view chpx;
};

// The caller passes a base_size of at least 10, so the size check below also covers the fixed
// reads at offsets 0, 2 and 4.
std::optional<RawStyle> read_std(std::string_view body, uint64_t base_size)
{
    if (body.size() < base_size + 2)
        return std::nullopt;
    RawStyle s;
    s.sti = bytes::raw_u16(body, 0) & 0x0FFF;
    const uint16_t w2 = bytes::raw_u16(body, 2);
    s.paragraph = (w2 & 0x000F) == 1;
    s.base = w2 >> 4;
    const uint16_t cupx = bytes::raw_u16(body, 4) & 0x000F;
    const uint16_t cch = bytes::raw_u16(body, base_size);
    // Steps over the name: its two-byte count, cch two-byte units and a two-byte terminator. With
    // base_size 10 and cch 6 the first block starts at 10 + 4 + 12 = 26.
    uint64_t pos = base_size + 4 + 2 * uint64_t(cch);
    std::vector<std::string_view> upx;
    for (uint16_t i = 0; i < cupx; ++i) {
        // Blocks start at even offsets within the body: one at 26 with 5 bytes of data ends at 33,
        // so the next is read at 34.
        pos += pos & 1;
        auto cb = bytes::u16(body, pos);
        if (!cb)
            return std::nullopt;
        auto data = bytes::slice(body, pos + 2, *cb);
        if (!data)
            return std::nullopt;
        upx.push_back(*data);
        pos += 2 + *cb;
    }
    if (s.paragraph) {
        if (!upx.empty())
            s.papx = upx[0];
        if (upx.size() > 1)
            s.chpx = upx[1];
    } else if (!upx.empty()) {
        s.chpx = upx[0];
    }
    return s;
}

}  // namespace

Stylesheet Stylesheet::read(std::string_view stsh)
{
    Stylesheet sheet;
    if (stsh.size() < 6)
        return sheet;
    const uint16_t cb_stshi = bytes::raw_u16(stsh, 0);
    const uint16_t cstd = bytes::raw_u16(stsh, 2);
    const uint64_t base_size = std::max<uint16_t>(bytes::raw_u16(stsh, 4), 10);
    std::map<uint16_t, RawStyle> raw;
    uint64_t pos = uint64_t(cb_stshi) + 2;
    for (uint32_t istd = 0; istd < cstd; ++istd) {
        auto cb = bytes::u16(stsh, pos);
        if (!cb)
            break;
        auto body = bytes::slice(stsh, pos + 2, *cb);
        // A cut-off entry ends the list, since the place of the next one is unknown. A short entry
        // is only skipped and still uses up its istd.
        if (!body)
            break;
        pos += 2 + *cb;
        if (*cb < 4)
            continue;
        if (auto s = read_std(*body, base_size))
            raw[uint16_t(istd)] = *s;
    }

    for (const auto& [istd, style] : raw) {
        std::vector<uint16_t> chain;
        std::set<uint16_t> visited;
        ResolvedStyle acc;
        uint16_t cur = istd;
        while (true) {
            if (auto done = sheet.styles_.find(cur); done != sheet.styles_.end()) {
                acc = done->second;
                break;
            }
            // With 3 based on 5 and 5 on 3, the climb from 3 stops on meeting 3 again. Style 5
            // then resolves without 3, and 3 on top of 5.
            if (visited.contains(cur)) {
                logging::warn(kStshTarget, fmt::format("style istdBase cycle at istd {}", cur));
                break;
            }
            visited.insert(cur);
            auto it = raw.find(cur);
            if (it == raw.end())
                break;
            chain.push_back(cur);
            const uint16_t next = it->second.base;
            if (next == kIstdNil || next == cur)
                break;
            cur = next;
        }
        // The chain runs from style to root, so it is applied backwards: a derived style must
        // override its base.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const RawStyle& s = raw.at(*it);
            if (s.paragraph && s.papx.size() > 2) {
                sprm::PapDelta d;
                sprm::apply_pap_sprms(s.papx.substr(2), {}, d);
                acc.pap = sprm::PapDelta::merge(acc.pap, d);
            }
            acc.emphasis = sprm::apply_style_chpx(s.chpx, acc.emphasis);
            // Other sti values leave acc.heading alone, so a style based on a heading inherits its
            // level.
            if (s.sti >= 1 && s.sti <= 9)
                acc.heading = uint8_t(s.sti);
            sheet.styles_[*it] = acc;
        }
    }
    return sheet;
}

const ResolvedStyle& Stylesheet::get(uint16_t istd) const
{
    auto it = styles_.find(istd);
    return it == styles_.end() ? empty_ : it->second;
}

}  // namespace pelunox::dedevi::formats::doc::stsh
