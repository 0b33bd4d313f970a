#pragma once
// Depth-first walks over blocks in document order: list items, table cells
// (covered slots skipped) and quotes are entered; headings and paragraphs
// are the blocks that hold inlines.

#include <vector>

#include "dedevi/model/document.hpp"

namespace pelunox::dedevi::markdown {

template <typename Visit>
void walk_blocks(const std::vector<Block>& blocks, Visit&& visit)
{
    for (const auto& block : blocks) {
        visit(block);
        if (auto* list = std::get_if<List>(&block.v)) {
            for (const auto& item : list->items)
                walk_blocks(item.blocks, visit);
        } else if (auto* table = std::get_if<Table>(&block.v)) {
            for (const auto& row : table->rows)
                for (const auto& slot : row)
                    if (auto* cell = std::get_if<Cell>(&slot))
                        walk_blocks(cell->blocks, visit);
        } else if (auto* quote = std::get_if<Block::Quote>(&block.v)) {
            walk_blocks(quote->blocks, visit);
        }
    }
}

// Calls visit(inlines) for the inlines of every heading and paragraph.
template <typename Visit>
void walk_inlines(const std::vector<Block>& blocks, Visit&& visit)
{
    walk_blocks(blocks, [&](const Block& block) {
        if (auto* h = std::get_if<Block::Heading>(&block.v))
            visit(h->inlines);
        else if (auto* p = std::get_if<Block::Paragraph>(&block.v))
            visit(p->inlines);
    });
}

}  // namespace pelunox::dedevi::markdown
