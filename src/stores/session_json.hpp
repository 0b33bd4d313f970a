#pragma once
// A strict JSON reader tuned for the session files, which are most of what
// a start reads: the same rules as parse_json (one value, white space around
// it, a leading byte-order mark skipped, a member given twice in any object
// refused, strings valid UTF-8) in about half the time, because it builds
// each object and array with one allocation and scans strings in runs.

#include <string_view>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::stores {

// Nesting deeper than this is refused (no file this system writes comes
// close).
inline constexpr size_t kMaxJsonDepth = 512;

Result<Json> parse_session_json(std::string_view text);

}  // namespace pelunox::stores
