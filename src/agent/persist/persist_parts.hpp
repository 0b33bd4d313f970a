#pragma once
// Reading and merging message parts (the JSON objects of a message's
// "parts"). The stamping of parts, `agent::tag_part`, is in run_parts.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/run_parts.hpp"
#include "core/json/json.hpp"

namespace pelunox::agent {

// The step number a part id carries: the first "-"-separated piece (empty
// pieces kept) that reads as an unsigned 64-bit decimal (ASCII digits, one
// optional leading "+", no overflow). "tool-12-0" -> 12, "reasoning-debug-x"
// -> nothing.
std::optional<uint64_t> part_step_number(std::string_view id);

// The reasoning of a stored message: the trimmed "text" of every
// "reasoning" part whose text is a string and not blank, joined with "\n\n".
std::string reasoning_from_parts(const std::vector<Json>& parts);

// Whether `candidate` is the same part as `kept`: both carry "id" and "type"
// with equal values. A candidate without "id" or "type" counts those as null,
// while a kept part must really carry both keys.
bool same_part(const Json& kept, const Json& candidate);

// The stored parts followed by the new ones, keeping only the first of parts
// that are the same (same_part). Stored parts are never replaced.
std::vector<Json> merge_parts(const std::vector<Json>& stored, const std::vector<Json>& added);

// Part types announced with "message.part" when stored: text, tool, image,
// audio, question, reasoning, file_diff, tool_result.
bool is_announced_part(const Json& part);

}  // namespace pelunox::agent
