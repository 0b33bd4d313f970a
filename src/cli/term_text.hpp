#pragma once
// Outside text (answers, reasoning, tool names, questions, error texts) on
// its way to a console: control characters become visible symbols, so the
// text cannot move the cursor, recolour or rewrite the screen. Text bound
// for a file or a pipe keeps its bytes.

#include <string>
#include <string_view>

namespace pelunox::cli {

std::string for_terminal(std::string_view text, bool to_console);

}  // namespace pelunox::cli
