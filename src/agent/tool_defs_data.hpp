#pragma once
// The JSON text of the embedded tool definition tables (src/agent/tool_defs/,
// compiled in by embed.cmake). Only the table loader reads it.

#include <string_view>

namespace pelunox::agent::tool_defs {

// The text of the table with that file name stem ("git", "persian"); empty
// for a name that is not a table.
std::string_view table_text(std::string_view name);

}  // namespace pelunox::agent::tool_defs
