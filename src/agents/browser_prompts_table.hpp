#pragma once
// The browsing texts as one JSON document (prompts_table.cpp), parsed once.
// Members: "operations" and "web_tools" (arrays of ToolSpec records),
// "browser" (heads, the text after the head and the schema of `operation` of
// the united tool) and "sidebar_tab" (heads, text after the head, operation
// lines of both wordings, parameters).

#include "core/json/json.hpp"

namespace pelunox::agents::prompts {

// The parsed document. A defect in the embedded text aborts the process
// (the tests read all of it).
const Json& prompts_table();

}  // namespace pelunox::agents::prompts
