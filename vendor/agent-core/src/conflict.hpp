#pragma once
// The marking of a conflicted commit's message: the "[conflict] " subject
// prefix and the "PeluNox-Conflict" trailer block that explains the tree
// layout; adding, detecting and removing it in "\n" and "\r\n" messages.

#include <string>
#include <string_view>

namespace pelunox::agent_core::conflict {

// Whether some trailer of the message's body is "PeluNox-Conflict" (any
// ASCII letter case).
bool message_is_conflicted(std::string_view message);

// The message with the subject prefix and the conflict block; a message that
// is already conflicted comes back unchanged.
std::string add_conflict_markers(std::string_view message);

// The message without the prefix and the block.
std::string strip_conflict_markers(std::string_view message);

// "\r\n" when the message holds it anywhere, else "\n".
std::string_view line_ending_for(std::string_view message);

// Appends the nine lines of the conflict block joined by `line_ending`
// (nothing after the last line).
void push_with_line_endings(std::string& buffer, std::string_view line_ending);

}  // namespace pelunox::agent_core::conflict
