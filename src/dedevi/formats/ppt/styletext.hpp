#pragma once
// Paragraph and character runs of a PowerPoint StyleTextPropAtom and the
// levels of a TextMasterStyleAtom: of their exceptions only the bullet
// flag, bold and italic are kept; every other field is skipped by its mask.

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace pelunox::dedevi::formats::ppt::styletext {

// Off, on, or not set.
enum class Tri : uint8_t { Off = 0, On = 1, Unset = 2 };

struct ParaRun {
    uint64_t count = 0;
    uint16_t indent = 0;
    Tri bullet = Tri::Unset;
};

struct CharRun {
    uint64_t count = 0;
    Tri bold = Tri::Unset;
    Tri italic = Tri::Unset;
};

struct StyleRuns {
    std::vector<ParaRun> paragraphs;
    std::vector<CharRun> characters;
};

struct MasterLevel {
    Tri bullet = Tri::Unset;
    Tri bold = Tri::Unset;
    Tri italic = Tri::Unset;
};

// Text type (the atom's instance) to its levels.
using MasterStyles = std::map<uint16_t, std::vector<MasterLevel>>;

StyleRuns parse_style_text(std::string_view body, uint64_t text_length);
// The same into `runs`, whose earlier runs are dropped and whose room is
// kept.
void parse_style_text(std::string_view body, uint64_t text_length, StyleRuns& runs);
// The bullet and the position after one TextPFException, none when it does
// not fit.
std::optional<std::pair<Tri, uint64_t>> parse_pf_exception(std::string_view body, uint64_t pos);
std::vector<MasterLevel> parse_master_style(std::string_view body, uint16_t instance);
// The text styles of a MainMasterContainer's body.
MasterStyles master_styles(std::string_view master_body);

}  // namespace pelunox::dedevi::formats::ppt::styletext
