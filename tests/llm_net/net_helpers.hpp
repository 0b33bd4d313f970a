/*
 * Takes model-call tests from a provider kind to a list of events they can compare. A config aimed
 * at the scripted server goes into stream_call, which opens the stream and hands it to collect to
 * be drained. A failure to open comes back as the error of the result, while a later one shows up
 * as an event in the collected list.
 */
#pragma once
// Shared pieces of the model-call tests: running a coroutine to its end,
// collecting a stream, and call configurations aimed at the scripted server.

#include <future>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "llm/stream_generate.hpp"
#include "support/run_on.hpp"
#include "support/scripted_server.hpp"

namespace pelunox::llm::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using pelunox::test::run;

// The timer runs on the calling coroutine's executor, so other work on it continues meanwhile.
inline asio::awaitable<void> sleep_for(std::chrono::milliseconds d)
{
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

inline LlmConfig config_for(std::string kind, const pelunox::test::ScriptedServer& server, std::string path = "")
{
    LlmConfig c;
    c.provider = std::move(kind);
    c.model = "test-model";
    c.api_key = "sk-test-SECRET-1234";
    c.base_url = server.url(path);
    return c;
}

struct Collected {
    std::vector<std::string> events;  // describe() of each event
    std::vector<StreamEvent> raw;
    LlmUsage usage;
    bool has_usage = false;
};

// Owns the stream until the channel reports its end with an empty value.
inline asio::awaitable<Collected> collect(LlmStream stream)
{
    Collected c;
    while (auto ev = co_await stream.events.receive()) {
        // The text is made first because the next line moves the event away.
        c.events.push_back(describe(*ev));
        c.raw.push_back(std::move(*ev));
    }
    // Read after the last event, since providers may report usage at the very end.
    c.usage = read_usage(stream.usage);
    c.has_usage = has_usage(stream.usage);
    co_return c;
}

// Streams a call to its end.
inline asio::awaitable<LlmResult<Collected>> stream_call(LlmConfig config,
                                                         std::vector<ChatRequestMessage> messages = {},
                                                         std::vector<ToolDef> tools = {},
                                                         std::optional<CancelToken> cancel = std::nullopt,
                                                         generate::CallOptions options = {})
{
    auto stream = co_await generate::generate_stream(resolve_endpoint(config), std::move(messages), std::move(tools), {},
                                                     std::move(cancel), options);
    if (!stream)
        co_return tl::unexpected(std::move(stream.error()));
    co_return co_await collect(std::move(*stream));
}

}  // namespace pelunox::llm::testing
