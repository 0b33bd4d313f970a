/*
 * Builds a new Extraction on each call, filled from the application's services and extraction
 * state, the runtime's guard, a real clock and the caller's executor.
 */
#include "chat/memory_extraction.hpp"

#include "app/app_state.hpp"

namespace pelunox::chat {

memory_extract::ExtractionPtr memory_extraction(const ChatRuntime& state, boost::asio::any_io_executor ex)
{
    auto x = std::make_shared<memory_extract::Extraction>();
    x->services = services::make_turn_services(state.app);
    x->watermarks = state.app->memory_watermarks;
    x->running = state.app->memory_extracting;
    x->clock = real_clock();
    x->executor = std::move(ex);
    x->guard = state.guard;
    return x;
}

}  // namespace pelunox::chat
