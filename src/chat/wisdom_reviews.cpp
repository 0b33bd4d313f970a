/*
 * Bundles services, retro state, clock and executor into one shared handle, and counts model
 * steps.
 */
#include "chat/wisdom_reviews.hpp"

#include "app/app_state.hpp"

namespace pelunox::chat {

wisdom::scribe::ReviewsPtr wisdom_reviews(const ChatRuntime& state, boost::asio::any_io_executor ex)
{
    auto r = std::make_shared<wisdom::scribe::Reviews>();
    r->services = wisdom::make_wisdom_services(state.app);
    r->last_retro = state.app->last_retro;
    r->clock = real_clock();
    r->executor = std::move(ex);
    return r;
}

uint64_t model_step_count(const agent::MemorySteps& steps)
{
    uint64_t n = 0;
    // A step counts once or not at all: two actions, one tool-call step and one step of another
    // kind give 3.
    for (const auto& s : steps)
        if (s.get_if<agent::MemoryStep::Action>() || s.get_if<agent::MemoryStep::ToolCalls>())
            ++n;
    return n;
}

}  // namespace pelunox::chat
