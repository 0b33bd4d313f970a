/*
 * Applies packed lists of property codes and operands to emphasis and to paragraph and table
 * state. Each reader hands walk a callback that picks out the codes it knows and ignores the
 * others, so unknown properties do no harm. Entries take effect in stored order, and a later one
 * can overwrite or adjust what an earlier one set. Paragraph results collect in a PapDelta, where
 * an unset field means not stated, which lets merge lay one delta over another.
 */
#include "dedevi/formats/doc/sprm.hpp"

#include <algorithm>
#include <limits>

#include "dedevi/shared/bytes.hpp"

namespace pelunox::dedevi::formats::doc::sprm {

namespace {

// The top three bits of a code select its operand size in operand_size: 0x2416 >> 13 is 1, so one
// byte, while 0xD608 >> 13 is 6, so the operand carries its own length.
constexpr uint16_t kCFBold = 0x0835, kCFItalic = 0x0836, kCFStrike = 0x0837;
constexpr uint16_t kCIstd = 0x4A30, kCPicLocation = 0x6A03;
constexpr uint16_t kPFInTable = 0x2416, kPFTtp = 0x2417, kPFInnerTableCell = 0x244B, kPFInnerTtp = 0x244C;
constexpr uint16_t kPIlvl = 0x260A, kPOutLvl = 0x2640, kPIlfo = 0x460B, kPItap = 0x6649, kPDtap = 0x664A;
constexpr uint16_t kPHugePapx = 0x6646, kTTableHeader = 0x3404, kTDefTable = 0xD608, kTVertMerge = 0xD62B;

// 0x80 takes the value of the base and 0x81 its opposite, so 0x81 on a bold base turns bold off.
// Any other value leaves the flag alone.
void toggle(bool& flag, uint8_t op, bool base)
{
    switch (op) {
    case 0: flag = false; break;
    case 1: flag = true; break;
    case 0x80: flag = base; break;
    case 0x81: flag = !base; break;
    default: break;
    }
}

bool nonzero(std::string_view op) { return !op.empty() && op.find_first_not_of('\0') != std::string_view::npos; }

// Reads a row definition: a 2-byte length, the cell count n, n + 1 edges and then 20 bytes for
// each cell. It is built aside and stored only at the end, so a definition with a bad count or
// missing edges leaves the earlier one in place.
void def_table(std::string_view op, PapDelta& delta)
{
    if (op.size() < 3)
        return;
    const uint8_t n = uint8_t(op[2]);
    if (n > 63)
        return;
    Tap tap;
    for (uint64_t j = 0; j <= n; ++j) {
        auto b = bytes::u16(op, 3 + 2 * j);
        if (!b)
            return;
        tap.boundaries.push_back(int16_t(*b));
    }
    // For 2 cells the edges take bytes 3 to 8, and the cells start at 9 and 29.
    const uint64_t cells_at = 3 + 2 * (uint64_t(n) + 1);
    for (uint64_t i = 0; i < n; ++i) {
        TapCell cell;
        // A cell whose bytes are missing is still added, as an unmerged one, so the number of
        // cells matches the edges.
        if (auto tcgrf = bytes::u16(op, cells_at + 20 * i)) {
            cell.h_merged = (*tcgrf & 2) != 0;
            cell.h_first = (*tcgrf & 3) == 1;
            const unsigned vert = (*tcgrf >> 5) & 3;
            // Two bits: 3 starts a vertical merge and 1 continues the one above.
            cell.v_first = vert == 3;
            cell.v_merged = vert == 1;
        }
        tap.cells.push_back(cell);
    }
    // The header mark may come before the definition, so it is carried over from the state being
    // replaced.
    tap.header = delta.tap ? delta.tap->header : false;
    delta.tap = std::move(tap);
}

}  // namespace

// Each field is taken from over when stated there, so an explicit false beats a true in base. The
// row definition is taken whole, not cell by cell.
PapDelta PapDelta::merge(const PapDelta& base, const PapDelta& over)
{
    PapDelta out;
    out.tap = over.tap ? over.tap : base.tap;
    out.itap = over.itap ? over.itap : base.itap;
    out.ilfo = over.ilfo ? over.ilfo : base.ilfo;
    out.ilvl = over.ilvl ? over.ilvl : base.ilvl;
    // State and level move as a pair. Body counts as stated, so over can turn a heading of base
    // back into body text.
    if (over.outline != Outline::Unset) {
        out.outline = over.outline;
        out.outline_level1 = over.outline_level1;
    } else {
        out.outline = base.outline;
        out.outline_level1 = base.outline_level1;
    }
    out.in_table = over.in_table ? over.in_table : base.in_table;
    out.ttp = over.ttp ? over.ttp : base.ttp;
    out.inner_cell = over.inner_cell ? over.inner_cell : base.inner_cell;
    out.inner_ttp = over.inner_ttp ? over.inner_ttp : base.inner_ttp;
    return out;
}

uint64_t operand_size(uint16_t code, std::string_view operand)
{
    switch (code >> 13) {
    case 0:
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    case 4:
    case 5: return 2;
    case 7: return 3;
    default:
        // The row definition has a 2-byte length that counts one less than the full operand: a
        // stored 16 means 17 bytes in all.
        if (code == kTDefTable) {
            auto cb = bytes::u16(operand, 0);
            return cb ? uint64_t(*cb) + 1 : 0;
        }
        if (operand.empty())
            return 0;
        // A length byte followed by that many bytes, and the byte itself is part of the operand.
        // Readers of such an operand therefore find their first value at index 1.
        return uint64_t(uint8_t(operand[0])) + 1;
    }
}

// current is the emphasis to change and base is what the relative values 0x80 and 0x81 refer to.
// Flags that the list does not mention come back as they were passed in.
Emphasis apply_chpx(std::string_view grpprl, Emphasis current, Emphasis base)
{
    walk(grpprl, [&](uint16_t code, std::string_view op) {
        if (op.empty())
            return;
        const uint8_t v = uint8_t(op[0]);
        if (code == kCFBold)
            toggle(current.bold, v, base.bold);
        else if (code == kCFItalic)
            toggle(current.italic, v, base.italic);
        else if (code == kCFStrike)
            toggle(current.strike, v, base.strike);
    });
    return current;
}

void apply_pap_sprms(std::string_view grpprl, std::string_view data, PapDelta& delta)
{
    walk(grpprl, [&](uint16_t code, std::string_view op) {
        switch (code) {
        case kPFInTable: delta.in_table = nonzero(op); break;
        case kPFTtp: delta.ttp = nonzero(op); break;
        case kPFInnerTableCell: delta.inner_cell = nonzero(op); break;
        case kPFInnerTtp: delta.inner_ttp = nonzero(op); break;
        case kPIlvl:
            delta.ilvl = op.empty() ? std::nullopt : std::optional<uint8_t>(uint8_t(op[0]));
            break;
        case kPOutLvl:
            if (!op.empty()) {
                const uint8_t o = uint8_t(op[0]);
                // Stored levels 0 to 8 are headings, kept counting from 1, so 0 becomes 1. From 9
                // upwards it is body text.
                delta.outline = o < 9 ? PapDelta::Outline::Level : PapDelta::Outline::Body;
                delta.outline_level1 = uint8_t(o + 1);
            }
            break;
        case kPIlfo:
            delta.ilfo = op.size() == 2 ? std::optional<int16_t>(int16_t(bytes::raw_u16(op, 0))) : std::nullopt;
            break;
        case kPItap:
            delta.itap = op.size() == 4 ? std::optional<int32_t>(int32_t(bytes::raw_u32(op, 0))) : std::nullopt;
            break;
        case kPDtap:
            if (op.size() == 4) {
                const int64_t d = int32_t(bytes::raw_u32(op, 0));
                // A relative depth is added to the depth known so far, or to zero: 1 and then +1
                // gives 2. The sum is made in 64 bits and clamped, so extreme operands cannot
                // overflow.
                const int64_t sum = delta.itap ? int64_t(*delta.itap) + d : d;
                delta.itap = int32_t(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(),
                                                         std::numeric_limits<int32_t>::max()));
            }
            break;
        case kPHugePapx:
            // The operand is an offset into the Data stream, where a 2-byte length and the real
            // property list lie. The nested call gets empty data, so a further reference inside
            // that list is ignored and the recursion ends after one step.
            if (op.size() == 4 && !data.empty()) {
                const uint64_t off = bytes::raw_u32(op, 0);
                if (auto cb = bytes::u16(data, off))
                    if (auto inner = bytes::slice(data, off + 2, *cb))
                        apply_pap_sprms(*inner, {}, delta);
            }
            break;
        case kTTableHeader:
            // A header mark without a row definition gets an empty one to hold it, and def_table
            // copies the mark when the definition arrives.
            if (delta.tap)
                delta.tap->header = nonzero(op);
            else if (nonzero(op))
                delta.tap = Tap{{}, {}, true};
            break;
        case kTDefTable: def_table(op, delta); break;
        case kTVertMerge:
            // Byte 1 is the cell and byte 2 its state, coded as in def_table. It changes a cell of
            // the existing definition, so it has no effect before one is present or for a cell
            // beyond it.
            if (op.size() >= 3 && delta.tap) {
                const uint8_t itc = uint8_t(op[1]), value = uint8_t(op[2]);
                if (itc < delta.tap->cells.size()) {
                    delta.tap->cells[itc].v_first = value == 3;
                    delta.tap->cells[itc].v_merged = value == 1;
                }
            }
            break;
        default: break;
        }
    });
}

std::optional<uint16_t> chpx_istd(std::string_view grpprl)
{
    std::optional<uint16_t> out;
    walk(grpprl, [&](uint16_t code, std::string_view op) {
        // When the code occurs more than once, the last one counts. None is returned when it does
        // not occur.
        if (code == kCIstd && op.size() >= 2)
            out = bytes::raw_u16(op, 0);
    });
    return out;
}

std::optional<uint32_t> chpx_pic_location(std::string_view grpprl)
{
    std::optional<uint32_t> out;
    walk(grpprl, [&](uint16_t code, std::string_view op) {
        if (code == kCPicLocation && op.size() >= 4)
            out = bytes::raw_u32(op, 0);
    });
    return out;
}

}  // namespace pelunox::dedevi::formats::doc::sprm
