#pragma once
// The list tables of a legacy Word file (list definitions with their
// levels, list instances with their level overrides) and the running
// numbers of every list while the document is assembled.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dedevi/shared/list_build.hpp"

namespace pelunox::dedevi::formats::doc::lists {

struct LevelDef {
    std::vector<numbering::NumberText> number_text;
    bool legal = false;
    bool no_restart = false;
    uint8_t restart_limit = 0;
    uint64_t start_at = 1;
    std::optional<MarkerKind> kind = MarkerKind::Bullet;  // none: the level shows no number
};

struct ListDef {
    std::array<LevelDef, 9> levels;
    std::array<std::optional<uint64_t>, 9> start_overrides;
    uint32_t key = 0;

    static ListDef unknown(uint16_t ilfo);
};

class Lists {
public:
    // The FIB and the table stream; never fails.
    static Lists parse(std::string_view fib, std::string_view table);
    const ListDef* get(uint16_t ilfo) const;
    size_t size() const { return by_ilfo_.size(); }

private:
    std::map<uint16_t, ListDef> by_ilfo_;
};

// One LVL at pos: the level and the position after it, none when it does
// not fit.
std::optional<std::pair<LevelDef, uint64_t>> parse_lvl(std::string_view buffer, uint64_t pos);

class Counters {
public:
    std::pair<uint64_t, std::optional<std::string>> next(uint16_t ilfo, const ListDef& list, uint8_t ilvl);

private:
    struct State {
        std::array<uint64_t, 9> values{};
        std::array<bool, 9> started{};
    };
    std::map<uint32_t, State> states_;
    std::set<std::pair<uint16_t, uint8_t>> seen_;
};

}  // namespace pelunox::dedevi::formats::doc::lists
