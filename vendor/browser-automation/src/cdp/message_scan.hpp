#pragma once
// A quick look at an incoming protocol text before it is parsed: how deeply
// its arrays and objects nest, and the top-level "id" when one is written
// as a plain integer. A reply too deep to parse can still fail its command.
// And the parse that follows it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json/json.hpp"

namespace pelunox::browser_automation::cdp {

// Nesting accepted in one message (a DOM tree costs two levels per node).
inline constexpr size_t kMaxMessageDepth = 2000;

struct MessageScan {
    size_t max_depth = 0;
    std::optional<int64_t> top_level_id;
};

MessageScan scan_message(std::string_view text);

// The reader's parse of a message whose depth is within the bound: a
// discarded value when the text is not one JSON value. A NUL byte is
// refused wherever it stands (the parser would take it for the end of the
// text and accept what precedes it).
Json parse_message(std::string_view text);

}  // namespace pelunox::browser_automation::cdp
