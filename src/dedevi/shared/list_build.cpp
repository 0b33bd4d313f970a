#include "dedevi/shared/list_build.hpp"

#include <algorithm>
#include <span>

namespace pelunox::dedevi {

namespace list {

namespace {

struct OpenList {
    List list;
    uint64_t list_id = 0;
    uint64_t last = 0;
};

void close_list(std::optional<OpenList>& open, std::vector<Block>& out)
{
    if (open && !open->list.items.empty())
        out.push_back(Block{std::move(open->list)});
    open.reset();
}

// The lists of `entries` appended to `out`. A run of entries deeper than
// the shallowest goes into the last item of the list under way, built in
// place there (such a run always makes a list: its own shallowest entry
// opens one).
void build_into(std::span<ListEntry> entries, std::vector<Block>& out)
{
    if (entries.empty())
        return;
    uint32_t base = entries[0].level;
    for (const auto& e : entries)
        base = std::min(base, e.level);
    std::optional<OpenList> open;
    size_t i = 0;
    while (i < entries.size()) {
        if (entries[i].level > base) {
            size_t end = i;
            while (end < entries.size() && entries[end].level > base)
                ++end;
            if (!open) {
                open = OpenList{};
                open->list.start = 1;
                open->list.kind = MarkerKind::Bullet;
                open->list_id = UINT64_MAX;
            }
            if (open->list.items.empty())
                open->list.items.emplace_back();
            build_into(entries.subspan(i, end - i), open->list.items.back().blocks);
            i = end;
            continue;
        }
        ListEntry& e = entries[i++];
        if (open) {
            bool successor = open->last != UINT64_MAX && e.number == open->last + 1;
            if (e.list_id != open->list_id || e.kind != open->list.kind ||
                (e.kind != MarkerKind::Bullet && !successor))
                close_list(open, out);
        }
        if (!open) {
            open = OpenList{};
            open->list.kind = e.kind;
            open->list.start = e.kind == MarkerKind::Bullet ? 1 : e.number;
            open->list_id = e.list_id;
            // Room for the rest of the entries, up to a few: most lists are short.
            open->list.items.reserve(std::min<size_t>(entries.size() - i + 1, 8));
        }
        ListItem& item = open->list.items.emplace_back();
        item.blocks = std::move(e.blocks);
        item.label = std::move(e.label);
        open->last = e.number;
    }
    close_list(open, out);
}

}  // namespace

std::vector<Block> build_lists(std::vector<ListEntry> entries)
{
    std::vector<Block> out;
    build_into(entries, out);
    return out;
}

void flush_list(std::vector<Block>& blocks, std::vector<ListEntry>& entries)
{
    // The entries' room stays for the next list.
    build_into(entries, blocks);
    entries.clear();
}

}  // namespace list

namespace numbering {

std::vector<NumberText> parse_percent_pattern(std::string_view text)
{
    std::vector<NumberText> pieces;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            pieces.push_back({true, static_cast<uint8_t>(text[i + 1] - '1'), {}});
            ++i;
            continue;
        }
        if (pieces.empty() || pieces.back().is_level)
            pieces.push_back({false, 0, {}});
        pieces.back().literal += text[i];
    }
    return pieces;
}

std::optional<std::string> composite_label(const NumberPattern& pattern, MarkerKind kind, uint64_t number,
                                           const std::function<MarkerKind(uint8_t)>& level_kind,
                                           const std::function<uint64_t(uint8_t)>& level_value)
{
    if (pattern.pieces.empty())
        return std::nullopt;
    std::string out;
    for (const auto& piece : pattern.pieces) {
        if (!piece.is_level) {
            out += piece.literal;
            continue;
        }
        MarkerKind k = pattern.legal ? MarkerKind::Decimal : level_kind(piece.level);
        out += marker_ordinal(k, level_value(piece.level));
    }
    if (out == marker_label(kind, number))
        return std::nullopt;
    return out;
}

}  // namespace numbering

}  // namespace pelunox::dedevi
