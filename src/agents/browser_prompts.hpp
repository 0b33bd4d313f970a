#pragma once
// What the model is told about browsing: the browser operation table, the
// two web tools and the four definitions built from them ("browser",
// "sidebar_tab", "search_web", "web_fetch"), in a visible wording (the user
// watches the browser in the side panel) and a headless one.

#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "llm/messages.hpp"

namespace pelunox::agents::prompts {

// One browser operation ("browser_open") or web tool ("search_web").
struct ToolSpec {
    std::string name;
    std::string description;           // visible wording
    std::string headless_description;  // headless wording
    Json parameters;                   // JSON Schema object, member order kept
    std::string python_signature;      // web tools only; empty for operations

    // The definition of this record offered as a tool of its own: the
    // selected wording whole, the parameters copied.
    llm::ToolDef to_tool_def(bool headless) const;
};

// The 24 browser operations, "browser_open" first, "browser_handoff" last.
std::vector<ToolSpec> browser_tool_specs();

// The two web tools: "search_web", "web_fetch".
std::vector<ToolSpec> tab_tool_specs();

// The first sentence of a text: up to and including the first full stop that
// starts before byte 160, ends the text or is followed by a blank or a line
// feed, and does not close "e.g" or "i.e". Without one, the text itself when
// it has at most 160 bytes, else its first 160 bytes cut back to a character
// boundary. A view into the text.
std::string_view first_sentence(std::string_view text);

// The one "browser" tool uniting all operations (headless: without handoff).
llm::ToolDef unified_browser_defs(bool headless);

// The "sidebar_tab" tool; only its description depends on the wording.
llm::ToolDef sidebar_tab_def(bool headless);

// "browser", "sidebar_tab", "search_web", "web_fetch", in this order.
std::vector<llm::ToolDef> browser_tool_defs(bool headless);

}  // namespace pelunox::agents::prompts
