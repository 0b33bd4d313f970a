#pragma once
// The cell texts of a converted document's tables, for reader tests that
// compare grids: covered positions read "<covered>", placeholders "".

#include <string>
#include <variant>
#include <vector>

#include "dedevi/model/document.hpp"
#include "dedevi/render/markdown/header.hpp"

namespace pelunox::test {

using Grid = std::vector<std::vector<std::string>>;

inline Grid grid_texts(const dedevi::Table& table)
{
    Grid grid;
    for (const auto& row : table.rows) {
        auto& out = grid.emplace_back();
        for (const auto& slot : row)
            out.push_back(std::holds_alternative<dedevi::Covered>(slot) ? "<covered>" : dedevi::header::slot_text(slot));
    }
    return grid;
}

// The tables of a document in order.
inline std::vector<const dedevi::Table*> tables_of(const dedevi::Document& document)
{
    std::vector<const dedevi::Table*> tables;
    for (const auto& block : document.blocks)
        if (auto* t = std::get_if<dedevi::Table>(&block.v))
            tables.push_back(t);
    return tables;
}

}  // namespace pelunox::test
