/*
 * Renders a StreamEvent as short text, picking the layout at compile time from the type the
 * variant holds.
 */
#include "llm/event.hpp"

#include <fmt/format.h>

namespace pelunox::llm {

std::string describe(const StreamEvent& event)
{
    using namespace stream;
    // Strings are written as JSON, so quotes and line breaks inside them appear escaped and the
    // field borders stay clear.
    auto q = [](const std::string& s) { return to_compact_json(Json(s)); };
    return std::visit(
        [&](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            // Doubled braces print as one, so "TextDelta{{{}}}" with Hi gives TextDelta{"Hi"}. The
            // last branch takes whatever type is not named before it; a new alternative without a
            // branch of its own would land there and fail to compile unless it has a `signature`.
            if constexpr (std::is_same_v<T, TextDelta>)
                return fmt::format("TextDelta{{{}}}", q(e.text));
            else if constexpr (std::is_same_v<T, ReasoningDelta>)
                return fmt::format("ReasoningDelta{{{}}}", q(e.text));
            else if constexpr (std::is_same_v<T, AnswerDelta>)
                return fmt::format("AnswerDelta{{{}}}", q(e.text));
            else if constexpr (std::is_same_v<T, FileWriteDelta>)
                return fmt::format("FileWriteDelta{{{}, {}, {}, {}}}", q(e.id), q(e.tool), q(e.path),
                                   q(e.delta));
            else if constexpr (std::is_same_v<T, ToolCall>)
                return fmt::format("ToolCall{{{}, {}, {}{}}}", q(e.call.id), q(e.call.name),
                                   q(e.call.arguments), e.call.server_tool ? ", server" : "");
            else if constexpr (std::is_same_v<T, ServerToolResult>)
                return fmt::format("ServerToolResult{{{}, {}, {}}}", q(e.tool_use_id), q(e.name),
                                   to_compact_json(e.content));
            else if constexpr (std::is_same_v<T, Error>)
                return fmt::format("Error{{{}}}", q(e.message));
            else
                return fmt::format("ReasoningSignature{{{}}}", q(e.signature));
        },
        event);
}

}  // namespace pelunox::llm
