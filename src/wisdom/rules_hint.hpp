#pragma once
// The learned rule files (<data>/ai/rules/*.md) and the durable-rules block
// that every agent turn appends to its system prompt. Nothing is cached: each
// call reads the folder again.

#include <filesystem>
#include <string>
#include <string_view>

namespace pelunox::wisdom {

// <data>/ai/rules for the data directory chosen at the moment of the call.
std::filesystem::path rules_dir();

// The block for an agent, or empty text when no rule applies: the newest
// (by modification time) ten rules selected for the agent (front matter
// "applies_to" lists it, ignoring ASCII case, or is missing or empty), one
// line each with the body flattened and cut to 200 characters, at most 2000
// characters of rule lines, then a count of the rules left out.
std::string rules_system_hint(std::string_view agent);
// The same over a given rules folder.
std::string rules_system_hint_in(const std::filesystem::path& folder, std::string_view agent);

}  // namespace pelunox::wisdom
