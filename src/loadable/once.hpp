#pragma once
// A table of function pointers into system libraries, opened and bound on
// its first use and kept for the rest of the process: every later call
// answers the same table, or the same error when the first call failed, and
// never tries again.

#include <span>
#include <string_view>

#include "core/error.hpp"
#include "loadable/library.hpp"

namespace pelunox::loadable {

// Opens the system library `soname` (as `Library::system`) and lets
// `symbols(Binder&)` bind its entry points. The error of the open, else that
// of the first missing symbol.
template <typename Symbols>
Result<void> bind_library(std::string_view what, std::string_view soname, std::span<const Provider> known,
                          Symbols&& symbols)
{
    auto library = Library::system(what, soname, known);
    if (!library)
        return tl::unexpected(library.error());
    Binder bind(*library);
    symbols(bind);
    return bind.result();
}

// The `Table` that `fill(Table&) -> Result<void>` fills, on the first call
// only: concurrent first calls wait for that one, and every call answers the
// same pointer or the error `fill` returned. The table and its outcome live
// in this function's statics, one pair per table type and `fill`: each table
// is filled at one place in the program.
template <typename Table, typename Fill>
const Result<const Table*>& once(Fill&& fill)
{
    static Table table{};
    static const Result<const Table*> kept = [&]() -> Result<const Table*> {
        auto filled = fill(table);
        if (!filled)
            return tl::unexpected(filled.error());
        return &table;
    }();
    return kept;
}

// The common case of the above: one system library, whose entry points
// `symbols(Binder&, Table&)` binds into the table.
template <typename Table, typename Symbols>
const Result<const Table*>& once(std::string_view what, std::string_view soname, std::span<const Provider> known,
                                 Symbols&& symbols)
{
    return once<Table>(
        [&](Table& table) { return bind_library(what, soname, known, [&](Binder& bind) { symbols(bind, table); }); });
}

}  // namespace pelunox::loadable
