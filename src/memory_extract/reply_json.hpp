#pragma once
// Cutting the first JSON object out of a model reply: prose, code fences and
// stray braces around it are ignored. Used by memory extraction, its merge
// review and the workflow assistant.

#include <string_view>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::memory_extract {

// From each "{" in turn (earlier first; a "{" that is the last byte never
// starts one), every span up to a "}" that closes it, the shortest first,
// skipping braces inside JSON strings; the first span that parses is the
// result. Fails with "no JSON in extractor response".
Result<Json> extract_json_object(std::string_view text);

}  // namespace pelunox::memory_extract
