#pragma once
// The two gates of the condenser:
//  - rewrite: before a shell command runs, whether it has a condensed form
//    (only the presence of an answer counts; the command always runs as the
//    agent wrote it);
//  - filter_output: after it ends, the text to show instead of its output.
// Both read the condenser configuration afresh, keep no state and may run on
// any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelunox::condense {

std::optional<std::string> rewrite(std::string_view command);

std::string filter_output(std::string_view command, std::string_view output);

// One token per four bytes, any remainder counting as one more.
uint64_t estimate_tokens(std::string_view text);

}  // namespace pelunox::condense
