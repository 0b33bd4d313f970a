#pragma once
// Property modifiers of legacy Word files: the walk over a grpprl with each
// sprm's operand size, and the few properties the converter keeps from
// them: bold, italic and strikethrough, the paragraph's table, list and
// outline settings, and table row definitions with their merge flags.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "dedevi/shared/assets.hpp"

namespace pelunox::dedevi::formats::doc::sprm {

using Emphasis = StyleDelta::Flags;

struct TapCell {
    bool h_merged = false;  // merged into the cell on its left
    bool h_first = false;
    bool v_first = false;
    bool v_merged = false;  // merged into the cell above
};

struct Tap {
    std::vector<int16_t> boundaries;
    std::vector<TapCell> cells;
    bool header = false;
};

struct PapDelta {
    enum class Outline { Unset, Level, Body };
    std::optional<Tap> tap;
    std::optional<int32_t> itap;
    std::optional<int16_t> ilfo;
    std::optional<uint8_t> ilvl;
    Outline outline = Outline::Unset;
    uint8_t outline_level1 = 0;  // the outline level + 1
    std::optional<bool> in_table, ttp, inner_cell, inner_ttp;

    // `over` where it is set, else `base`.
    static PapDelta merge(const PapDelta& base, const PapDelta& over);
};

// The operand size of a sprm whose operand starts at `operand` (spra 6
// reads its length from there); none when it cannot be told.
uint64_t operand_size(uint16_t code, std::string_view operand);

// Calls f(code, operand) for each complete sprm; stops at the first one
// whose operand would pass the end.
template <typename F>
void walk(std::string_view grpprl, F&& f)
{
    uint64_t pos = 0;
    while (grpprl.size() - pos >= 2) {
        const uint16_t code = uint16_t(uint8_t(grpprl[pos]) | uint8_t(grpprl[pos + 1]) << 8);
        const std::string_view rest = grpprl.substr(pos + 2);
        const uint64_t size = operand_size(code, rest);
        if (size > rest.size())
            return;
        f(code, rest.substr(0, size));
        pos += 2 + size;
    }
}

Emphasis apply_chpx(std::string_view grpprl, Emphasis current, Emphasis base);
inline Emphasis apply_style_chpx(std::string_view grpprl, Emphasis current)
{
    return apply_chpx(grpprl, current, current);
}
void apply_pap_sprms(std::string_view grpprl, std::string_view data, PapDelta& delta);
std::optional<uint16_t> chpx_istd(std::string_view grpprl);
std::optional<uint32_t> chpx_pic_location(std::string_view grpprl);

}  // namespace pelunox::dedevi::formats::doc::sprm
