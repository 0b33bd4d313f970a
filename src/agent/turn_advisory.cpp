#include "agent/turn_advisory.hpp"

#include <memory>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/async.hpp"
#include "llm/call_generate.hpp"
#include "llm/stream_generate.hpp"

namespace pelunox::agent {

namespace asio = boost::asio;

namespace {

// Runs `work` until it ends, `limit` of real time passes or the interrupt
// is set (nothing then; the work is abandoned).
template <typename T>
asio::awaitable<std::optional<T>> within(asio::awaitable<T> work, std::chrono::milliseconds limit,
                                         std::optional<CancelToken> interrupt)
{
    CancelToken expired;
    std::optional<CancelScope> on_interrupt;
    if (interrupt)
        on_interrupt.emplace(*interrupt, [expired] { expired.cancel(); });
    auto ex = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(ex, limit);
    timer->async_wait([expired](boost::system::error_code ec) {
        if (!ec)
            expired.cancel();
    });
    auto out = co_await race_abandon(std::move(work), expired);
    timer->cancel();
    co_return out;
}

asio::awaitable<std::optional<std::string>> generate_text(llm::ModelEndpoint endpoint,
                                                          std::vector<llm::ChatRequestMessage> messages,
                                                          std::chrono::milliseconds limit,
                                                          std::optional<CancelToken> interrupt)
{
    // The interrupt also stops the transfer, not only the wait for it.
    llm::generate::CallOptions options;
    options.timeout = limit;
    options.cancel = interrupt;
    auto r = co_await llm::generate::generate(std::move(endpoint), std::move(messages), {}, options);
    if (!r)
        co_return std::nullopt;
    co_return std::move(r->text);
}

asio::awaitable<std::optional<std::string>> stream_text(llm::ModelEndpoint endpoint,
                                                        std::vector<llm::ChatRequestMessage> messages,
                                                        std::vector<llm::ToolDef> tools, CancelToken stop,
                                                        std::chrono::milliseconds limit)
{
    auto stream = co_await llm::generate::generate_stream(std::move(endpoint), std::move(messages), std::move(tools),
                                                          {}, stop, llm::generate::CallOptions{limit});
    if (!stream)
        co_return std::nullopt;
    std::string text;
    while (auto ev = co_await stream->events.receive()) {
        if (const auto* t = std::get_if<llm::stream::TextDelta>(&*ev))
            text += t->text;
        else if (const auto* a = std::get_if<llm::stream::AnswerDelta>(&*ev))
            text += a->text;
    }
    co_return text;
}

}  // namespace

asio::awaitable<std::optional<std::string>> advisory_generate(llm::ModelEndpoint endpoint,
                                                              std::vector<llm::ChatRequestMessage> messages,
                                                              std::chrono::milliseconds limit,
                                                              std::optional<CancelToken> interrupt)
{
    auto out =
        co_await within(generate_text(std::move(endpoint), std::move(messages), limit, interrupt), limit, interrupt);
    if (!out)
        co_return std::nullopt;
    co_return std::move(*out);
}

asio::awaitable<std::optional<std::string>>
advisory_stream(llm::ModelEndpoint endpoint, std::vector<llm::ChatRequestMessage> messages,
                std::vector<llm::ToolDef> tools, std::chrono::milliseconds limit, std::optional<CancelToken> interrupt)
{
    CancelToken stop;
    auto out = co_await within(stream_text(std::move(endpoint), std::move(messages), std::move(tools), stop, limit),
                               limit, interrupt);
    if (!out) {
        // Given up: stop the transfer that is still running.
        stop.cancel();
        co_return std::nullopt;
    }
    co_return std::move(*out);
}

}  // namespace pelunox::agent
