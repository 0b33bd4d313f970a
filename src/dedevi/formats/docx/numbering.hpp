#pragma once
// List numbering of a Word document: the numbering part resolved into one
// instance per numId (abstract definitions, style links, level overrides),
// and the running counters that number paragraphs and build their labels.
// Its restart rules are Word's own; the other readers keep theirs apart.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dedevi/error.hpp"
#include "dedevi/package/xml.hpp"
#include "dedevi/shared/list_build.hpp"

namespace pelunox::dedevi::formats::docx {

class Styles;

namespace numbering {

inline constexpr uint8_t kNoMarker = 255;

struct LevelDef {
    uint8_t kind = 0;  // MarkerKind values, kNoMarker for none
    uint64_t start = 1;
    std::optional<uint32_t> restart;
    // The "lvlText" pieces; its legal flag is the level's "isLgl".
    dedevi::numbering::NumberPattern pattern;
};

struct Instance {
    std::array<LevelDef, 9> levels;
    std::array<std::optional<std::string>, 9> level_styles;
};

using InstanceTable = std::unordered_map<uint64_t, Instance>;

Expected<InstanceTable> parse(const Element& numbering, const Styles& styles);
LevelDef parse_level(const Element& lvl);
std::optional<uint64_t> parse_start(std::optional<std::string_view> text);

struct Numbered {
    MarkerKind kind = MarkerKind::Bullet;
    uint64_t number = 0;
    std::optional<std::string> label;
};

class Counters {
public:
    // None when the level has no marker; bullets leave the counters alone.
    std::optional<Numbered> next(uint64_t instance_id, const Instance& instance, uint64_t level);

private:
    struct State {
        std::array<uint64_t, 9> counter{};
        std::array<bool, 9> started{};
        std::array<bool, 9> pending{};
    };
    std::unordered_map<uint64_t, State> states_;
};

}  // namespace numbering

}  // namespace pelunox::dedevi::formats::docx
