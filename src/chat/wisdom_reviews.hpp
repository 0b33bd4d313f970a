#pragma once
// The handle the correction scribe and retro reflection get from the chat
// layer: the application's stores and learned-rules store, the retro clock,
// the real clock and the executor their background tasks run on; and the
// number of model steps of a finished turn that retro weighs.

#include <cstdint>

#include "agent/agent_memory.hpp"
#include "chat/runtime.hpp"
#include "core/awaitable.hpp"
#include "wisdom/scribe/reviews.hpp"

namespace pelunox::chat {

wisdom::scribe::ReviewsPtr wisdom_reviews(const ChatRuntime& state, Executor ex);

// The steps of the working memory that record model output: code actions
// with their results and native tool calls.
uint64_t model_step_count(const agent::MemorySteps& steps);

}  // namespace pelunox::chat
