#pragma once
// The tool definition tables, one per family of tools, parsed once from the
// embedded JSON (src/agent/tool_defs/) and shared read-only afterwards.
//
// A table file is a JSON array of definitions, each an object with exactly
// the members "name" (text), "description" (a text, or an array of lines that
// are joined with line feeds) and "parameters" (the schema object, whose
// member order is kept as written).

#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "llm/messages.hpp"

namespace pelunox::agent::tool_defs {

// Reads one table text. Fails with the position of the first defect.
Result<std::vector<llm::ToolDef>> parse_table(std::string_view text);

// The definitions of one family ("files", "git", "speech", ...), in table
// order. An unknown family or an unreadable embedded table is a defect of the
// build itself: it is logged and the process aborts (the tests read every
// table, so a release cannot carry one).
const std::vector<llm::ToolDef>& table(std::string_view family);

// The definition with that name in any table; aborts like `table` when no
// table holds it.
const llm::ToolDef& table_entry(std::string_view name);

// The family stems of every embedded table, in the order embed.cmake lists
// them.
const std::vector<std::string_view>& table_families();

}  // namespace pelunox::agent::tool_defs
