#pragma once
// Session titles: the default names a new session starts with, the title a
// chat's first message gives it at once, and the shorter title the turn's
// model is asked for afterwards.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "chat/runtime.hpp"
#include "core/awaitable.hpp"

namespace pelunox::chat {

// Longest title a chat message gives its session, in characters.
inline constexpr std::size_t kTitleLimit = 80;

// White-space runs (Unicode White_Space) become one space, ends trimmed;
// longer than `limit` characters: the first limit-3 and "...".
std::string truncate_title(std::string_view text, std::size_t limit);

// "", "New Session", "New session", "新建会话", "گفتگوی جدید" or a title
// beginning "Session - ".
bool is_default_title(std::string_view title);

// Asks the turn's model for a short title and stores it (a task of its own).
// A failed call or an empty answer leaves the title as it is.
Awaitable<void> refine_session_title(ChatRuntime state, std::string session_id, std::string content,
                                     std::string provider_kind, std::string model, std::optional<std::string> api_key,
                                     std::optional<std::string> api_base);

}  // namespace pelunox::chat
