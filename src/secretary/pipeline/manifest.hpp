#pragma once
// The quality rules every prompt that teaches the Secretary a web app
// carries: one embedded document in named sections ("analysis",
// "training", "authoring", "inputs"), cut out by name.

#include <string>
#include <string_view>

namespace pelunox::secretary::pipeline {

// The whole document, header included, as built into the program from
// resources/quality_manifest.md.
std::string_view quality_manifest();

// The trimmed body between "<!-- section:{name} -->" and the next
// "<!-- /section:{name} -->" (to the document's end without the closing
// marker); empty when the opening marker is missing.
std::string_view manifest_section(std::string_view name);

// The system prompt of an authoring call: `base`, two line breaks and the
// "authoring" section.
std::string author_system(std::string_view base);

}  // namespace pelunox::secretary::pipeline
