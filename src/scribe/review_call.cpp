#include "scribe/review_call.hpp"

#include <atomic>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/async.hpp"
#include "llm/call_generate.hpp"
#include "llm/endpoint.hpp"

namespace pelunox::scribe {

namespace asio = boost::asio;

boost::asio::awaitable<Result<std::string>> review_call(llm::LlmConfig config,
                                                        std::vector<llm::ChatRequestMessage> messages,
                                                        Clock& clock, std::chrono::milliseconds limit,
                                                        std::string timeout_message)
{
    CancelToken stop;
    auto timed_out = std::make_shared<std::atomic<bool>>(false);
    llm::generate::CallOptions options;
    // The client's own limit stays as a backstop behind the clock's.
    options.timeout = limit + std::chrono::seconds(5);
    options.cancel = stop;
    auto call = llm::generate::generate(llm::resolve_endpoint(config), std::move(messages), {}, options);
    auto timer = [](Clock& c, std::chrono::milliseconds d, CancelToken token,
                    std::shared_ptr<std::atomic<bool>> flag) -> asio::awaitable<void> {
        if (!co_await c.wait(d))
            co_return;
        flag->store(true);
        token.cancel();
    };
    auto ex = co_await asio::this_coro::executor;
    auto [order, call_error, reply, timer_error] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(ex, std::move(call), asio::deferred),
            asio::co_spawn(ex, timer(clock, limit, stop, timed_out), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)order;
    (void)timer_error;
    if (timed_out->load())
        co_return fail(timeout_message);
    if (call_error)
        co_return fail("review call failed");
    if (!reply)
        co_return fail(reply.error().message);
    co_return std::move(reply->text);
}

}  // namespace pelunox::scribe
