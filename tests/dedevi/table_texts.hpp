#pragma once
// The cell texts of a converted document's tables, for reader tests that
// compare grids: covered positions read "<covered>", placeholders "".

#include <string>
#include <variant>
#include <vector>

#include "dedevi/model/document.hpp"
#include "dedevi/render/markdown/header.hpp"

namespace pelunox::dedevi::test {

using Grid = std::vector<std::vector<std::string>>;

inline Grid grid_texts(const Table& table)
{
    Grid grid;
    for (const auto& row : table.rows) {
        auto& out = grid.emplace_back();
        for (const auto& slot : row)
            out.push_back(std::holds_alternative<Covered>(slot) ? "<covered>" : header::slot_text(slot));
    }
    return grid;
}

// The tables of a document in order.
inline std::vector<const Table*> tables_of(const Document& document)
{
    std::vector<const Table*> tables;
    for (const auto& block : document.blocks)
        if (auto* t = std::get_if<Table>(&block.v))
            tables.push_back(t);
    return tables;
}

}  // namespace pelunox::dedevi::test
