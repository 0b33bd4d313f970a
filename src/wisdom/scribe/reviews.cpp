/*
 * Makes one review call: it resolves the model configuration from the current providers and
 * settings, then awaits the reply under the given time limit.
 */
#include "wisdom/scribe/reviews.hpp"

#include "scribe/review_call.hpp"
#include "scribe/review_model.hpp"

namespace pelunox::wisdom::scribe {

// The coroutine holds r by reference, so the caller must keep it alive until the call has
// finished.
boost::asio::awaitable<Result<std::string>> review_reply(const Reviews& r,
                                                         std::vector<llm::ChatRequestMessage> messages,
                                                         std::chrono::milliseconds limit,
                                                         std::string timeout_message)
{
    // Resolved anew for each call, ahead of any waiting.
    auto config = pelunox::scribe::resolve_review_llm_config(r.services->providers(), r.services->settings());
    if (!config)
        co_return fail("no configured provider");
    llm::LlmConfig chosen = std::move(*config);
    auto reply = co_await pelunox::scribe::review_call(std::move(chosen), std::move(messages), *r.clock, limit,
                                                       std::move(timeout_message));
    co_return reply;
}

}  // namespace pelunox::wisdom::scribe
