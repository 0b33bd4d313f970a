#pragma once
// The instruction that asks a model for the anchored summary of a
// conversation: in-run compaction sends it as the last "user" message after
// the history, the session compaction endpoint appends it to its transcript.
// It speaks of "the conversation history above", so it always comes after
// the conversation.

#include <optional>
#include <string>
#include <string_view>

namespace pelunox::agent {

// With a previous summary that is not blank, the model is asked to update
// it (the summary is inserted trimmed between "<previous-summary>" lines);
// otherwise to create a new one. No line feed at the end.
std::string compaction_instruction(std::optional<std::string_view> previous_summary);

}  // namespace pelunox::agent
