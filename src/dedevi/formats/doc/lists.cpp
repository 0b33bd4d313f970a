/*
 * Reads list definitions and the numbered instances that refer to them, then counts and labels
 * list entries while the document is assembled. Lists::parse first gathers the definitions by list
 * id, then copies one into each instance and applies that instance's overrides. Counters::next
 * takes such a ListDef and keeps running numbers by list key, so instances of one list share a
 * count. Entries have to be passed in document order, since each number depends on those before
 * it.
 */
#include "dedevi/formats/doc/lists.hpp"

#include <algorithm>

#include "dedevi/shared/bytes.hpp"
#include "dedevi/shared/saturating.hpp"
#include "dedevi/shared/text.hpp"

namespace pelunox::dedevi::formats::doc::lists {

namespace {

std::optional<MarkerKind> kind_from_lvl_nfc(uint8_t nfc)
{
    switch (nfc) {
    case 1: return MarkerKind::UpperRoman;
    case 2: return MarkerKind::LowerRoman;
    case 3: return MarkerKind::UpperAlpha;
    case 4: return MarkerKind::LowerAlpha;
    case 23: return MarkerKind::Bullet;
    // No marker at all, unlike an unlisted code, which is shown as decimal. Such a level is still
    // counted.
    case 255: return std::nullopt;
    default: return MarkerKind::Decimal;
    }
}

bool numbered_kind(const std::optional<MarkerKind>& k) { return k && *k != MarkerKind::Bullet; }

}  // namespace

ListDef ListDef::unknown(uint16_t ilfo)
{
    ListDef def;
    // The complement gives each unknown instance a key of its own, so their counts stay apart:
    // instance 1 gets 0xFFFFFFFE. The levels keep their defaults, which show bullets.
    def.key = ~uint32_t(ilfo);
    return def;
}

std::optional<std::pair<LevelDef, uint64_t>> parse_lvl(std::string_view b, uint64_t pos)
{
    if (!bytes::fits(b, pos, 27))
        return std::nullopt;
    LevelDef level;
    level.start_at = bytes::raw_u32(b, pos);
    const uint8_t nfc = bytes::raw_u8(b, pos + 4);
    const uint8_t flags = bytes::raw_u8(b, pos + 5);
    level.legal = (flags & 0x04) != 0;
    level.no_restart = (flags & 0x08) != 0;
    // One-based positions, at most nine and ended by a zero, of the units in the number text that
    // stand for a level's number.
    std::string nums;
    for (uint64_t i = 6; i < 15; ++i) {
        const uint8_t v = bytes::raw_u8(b, pos + i);
        if (v == 0)
            break;
        nums += char(v);
    }
    const uint8_t cb_chpx = bytes::raw_u8(b, pos + 24), cb_papx = bytes::raw_u8(b, pos + 25);
    level.restart_limit = bytes::raw_u8(b, pos + 26);
    // The text comes after a 28-byte head and two property lists, which are skipped because only
    // their lengths matter here.
    const uint64_t xst = pos + 28 + cb_papx + cb_chpx;
    auto cch = bytes::u16(b, xst);
    if (!cch)
        return std::nullopt;
    const uint64_t end = xst + 2 + 2 * uint64_t(*cch);
    level.kind = kind_from_lvl_nfc(nfc);
    // A bullet's text is not kept, but end has been worked out already, so the caller can still go
    // on to the next level.
    if (numbered_kind(level.kind)) {
        std::u32string literal;
        auto flush = [&] {
            if (!literal.empty())
                level.number_text.push_back({false, 0, text::from_u32(literal)});
            literal.clear();
        };
        for (uint64_t p = 1; p <= *cch; ++p) {
            auto unit = bytes::u16(b, xst + 2 * p);
            if (!unit)
                return std::nullopt;
            // A placeholder needs both a level below 9 and a listed position. With positions 1 and
            // 3, the units 0 . 1 ) become level 0, ".", level 1, ")". The limit on p matters
            // because char(257) would match position 1.
            if (*unit < 9 && nums.find(char(p)) != std::string::npos && p < 256) {
                flush();
                level.number_text.push_back({true, uint8_t(*unit), {}});
            } else if (!(*unit >= 0xD800 && *unit <= 0xDFFF) && *unit > 31 && !(*unit >= 127 && *unit <= 159)) {
                literal += char32_t(*unit);
            }
        }
        flush();
    }
    return std::pair{std::move(level), end};
}

Lists Lists::parse(std::string_view fib, std::string_view table)
{
    Lists out;
    const uint64_t fc_lst = bytes::u32_or0(fib, 738), lcb_lst = bytes::u32_or0(fib, 742);
    const uint64_t fc_lfo = bytes::u32_or0(fib, 746), lcb_lfo = bytes::u32_or0(fib, 750);
    if (lcb_lst == 0)
        return out;

    std::map<uint32_t, std::array<LevelDef, 9>> lstf;
    if (auto c_lst = bytes::u16(table, fc_lst); c_lst && int16_t(*c_lst) != 0) {
        const int64_t count = int16_t(*c_lst);
        std::vector<std::pair<uint32_t, bool>> heads;
        bool all_fit = true;
        for (int64_t i = 0; i < count; ++i) {
            const uint64_t at = fc_lst + 2 + 28 * uint64_t(i);
            auto lsid = bytes::u32(table, at);
            if (!lsid) {
                all_fit = false;
                break;
            }
            heads.emplace_back(*lsid, (bytes::u8_or0(table, at + 26) & 1) != 0);
        }
        // The levels carry no list id and are matched to the heads by order alone, so they are
        // read only when every head was.
        if (all_fit) {
            // The levels lie directly behind the counted length of the table, not inside it.
            uint64_t pos = fc_lst + lcb_lst;
            for (const auto& [lsid, simple] : heads) {
                std::array<LevelDef, 9> levels;
                bool ok = true;
                for (size_t l = 0; l < (simple ? 1u : 9u); ++l) {
                    auto lvl = parse_lvl(table, pos);
                    if (!lvl) {
                        ok = false;
                        break;
                    }
                    levels[l] = std::move(lvl->first);
                    pos = lvl->second;
                }
                // Each level starts where the last one ended, so after a bad one no later list can
                // be located. The lists already stored remain.
                if (!ok)
                    break;
                // A simple list stores one level, copied to the other eight so that any depth can
                // be looked up.
                if (simple)
                    std::fill(levels.begin() + 1, levels.end(), levels[0]);
                lstf[lsid] = std::move(levels);
            }
        }
    }

    if (lcb_lfo < 4 || !bytes::fits(table, fc_lfo, lcb_lfo))
        return out;
    const std::string_view lfo = table.substr(size_t(fc_lfo), size_t(lcb_lfo));
    const uint32_t lfo_mac = bytes::raw_u32(lfo, 0);
    // Rejects a count whose last 16-byte record would not even hold its 4-byte list id: a length
    // of 24 allows (24 + 8) / 16 = 2 records, 23 only one.
    if (lfo_mac == 0 || lfo_mac > (lcb_lfo + 8) / 16)
        return out;
    std::vector<std::pair<uint32_t, uint8_t>> lfos;
    for (uint32_t j = 0; j < lfo_mac; ++j) {
        const uint64_t at = 4 + 16 * uint64_t(j);
        lfos.emplace_back(bytes::u32_or0(lfo, at), bytes::u8_or0(lfo, at + 12));
    }
    // The overrides come after all the records, in the same order, so pos runs on from one
    // instance to the next.
    uint64_t pos = 4 + 16 * uint64_t(lfo_mac);
    for (uint32_t j = 0; j < lfo_mac; ++j) {
        // Instances are numbered from 1 in the order of their records.
        const uint16_t ilfo = uint16_t(j + 1);
        const auto [lsid, clfolvl] = lfos[j];
        ListDef def;
        if (auto it = lstf.find(lsid); it != lstf.end()) {
            def.levels = it->second;
            def.key = lsid;
        } else {
            def = ListDef::unknown(ilfo);
        }
        pos += 4;  // the LFOData's cp
        for (uint8_t k = 0; k < clfolvl; ++k) {
            if (!bytes::fits(lfo, pos + 4, 1))
                break;
            const uint32_t start = bytes::u32_or0(lfo, pos);
            const uint8_t flags = bytes::raw_u8(lfo, pos + 4);
            const uint8_t ilvl = flags & 0x0F;
            const bool f_start = (flags & 0x10) != 0, f_format = (flags & 0x20) != 0;
            pos += 8;
            if (f_format) {
                auto lvl = parse_lvl(lfo, pos);
                if (!lvl)
                    break;
                pos = lvl->second;
                // The level is a 4-bit value and can reach 15. An override beyond the ninth level
                // is stepped over but not stored.
                if (ilvl < 9) {
                    def.levels[ilvl] = std::move(lvl->first);
                    // A replaced level brings its own start number, so that one is used and not
                    // the start from the override's head.
                    if (f_start)
                        def.start_overrides[ilvl] = def.levels[ilvl].start_at;
                }
            } else if (f_start && ilvl < 9) {
                // Set in both places: the override makes the instance's first entry restart, and
                // start_at serves where a level is begun or shown without it.
                def.levels[ilvl].start_at = start;
                def.start_overrides[ilvl] = start;
            }
        }
        out.by_ilfo_[ilfo] = std::move(def);
    }
    return out;
}

// Null for an instance that was not read. Otherwise the pointer leads into this object's map and
// is good only as long as the object is.
const ListDef* Lists::get(uint16_t ilfo) const
{
    auto it = by_ilfo_.find(ilfo);
    return it == by_ilfo_.end() ? nullptr : &it->second;
}

std::pair<uint64_t, std::optional<std::string>> Counters::next(uint16_t ilfo, const ListDef& list, uint8_t ilvl)
{
    const uint8_t level = std::min<uint8_t>(ilvl, 8);
    // Use is remembered by instance but numbers by list. If a list has reached 3 and a second
    // instance starts at 1, that instance's first entry gets 1 and its next gets 2.
    const bool first_use = seen_.insert({ilfo, level}).second;
    State& st = states_[list.key];
    const LevelDef& def = list.levels[level];
    uint64_t number;
    if (first_use && list.start_overrides[level])
        number = *list.start_overrides[level];
    else if (st.started[level])
        number = sat::add(st.values[level], uint64_t(1));
    else
        number = def.start_at;
    st.values[level] = number;
    st.started[level] = true;
    // An entry makes deeper levels start again: after 2 and 2.3, the next top entry is 3 and its
    // first child is back at the start. A level with no_restart does so only after entries
    // shallower than restart_limit; with a limit of 1, level 2 restarts after level 0 but not
    // after level 1.
    for (uint8_t d = level + 1; d < 9 && ilvl < 8; ++d)
        if (!(list.levels[d].no_restart && list.levels[d].restart_limit <= level))
            st.started[d] = false;
    if (!def.kind)
        return {number, std::nullopt};
    auto kind_of = [&](uint8_t j) {
        const auto& k = list.levels[std::min<uint8_t>(j, 8)].kind;
        return def.legal || !k ? MarkerKind::Decimal : *k;
    };
    auto value_of = [&](uint8_t j) {
        const uint8_t jj = std::min<uint8_t>(j, 8);
        // A parent level that has had no entry yet is shown with its start number, without being
        // marked as started, so its first real entry still gets that number.
        return st.started[jj] ? st.values[jj] : list.levels[jj].start_at;
    };
    return {number, numbering::composite_label({def.number_text, def.legal}, *def.kind, number, kind_of, value_of)};
}

}  // namespace pelunox::dedevi::formats::doc::lists
