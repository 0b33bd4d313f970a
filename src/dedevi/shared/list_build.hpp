#pragma once
// Rebuilding nested lists from flat list paragraphs, and the labels of
// multi-level numbering patterns ("%1.%2.").

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dedevi/model/document.hpp"

namespace pelunox::dedevi {

struct ListEntry {
    std::vector<Block> blocks;
    std::optional<std::string> label;
    uint64_t list_id = 0;
    MarkerKind kind = MarkerKind::Bullet;
    uint32_t level = 0;
    uint64_t number = 1;
};

namespace list {
std::vector<Block> build_lists(std::vector<ListEntry> entries);
// Moves the pending entries out and appends their lists to `blocks`.
void flush_list(std::vector<Block>& blocks, std::vector<ListEntry>& entries);
}  // namespace list

namespace numbering {

struct NumberText {
    bool is_level = false;
    uint8_t level = 0;
    std::string literal;
};

struct NumberPattern {
    std::vector<NumberText> pieces;
    bool legal = false;
};

std::vector<NumberText> parse_percent_pattern(std::string_view text);
std::optional<std::string> composite_label(const NumberPattern& pattern, MarkerKind kind, uint64_t number,
                                           const std::function<MarkerKind(uint8_t)>& level_kind,
                                           const std::function<uint64_t(uint8_t)>& level_value);

}  // namespace numbering

}  // namespace pelunox::dedevi
