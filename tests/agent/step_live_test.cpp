// A step against a real provider stream that stalls mid-answer: the text
// that arrived shows as live parts while the stream is still open, and an
// interrupt ends the step, keeps the partial answer and drops the provider's
// connection.

#include <gtest/gtest.h>

#include <chrono>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "step_fixture.hpp"

namespace pelunox::agent::testing {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using test::Reply;

// What the side task saw while the step ran.
struct Seen {
    std::string live_text;     // text_delta parts before the interrupt
    bool provider_open = false;  // the provider's connection was still open then
};

TEST(StepLive, StalledStreamShowsItsTextLiveAndInterruptDropsTheProvider)
{
    const std::string first = "Counting the stars, one by one: ";
    const std::string second = "Sirius, Canopus, Arcturus, Vega.\n\n";
    struct Case {
        std::string kind;
        Reply reply;
    };
    const Case cases[] = {
        {"openai", Reply::openai_sse({Json{{"choices", {{{"index", 0}, {"delta", {{"content", first}}}}}}}.dump(),
                                      Json{{"choices", {{{"index", 0}, {"delta", {{"content", second}}}}}}}.dump()},
                                     false)},
        {"anthropic",
         Reply::anthropic_sse(
             {R"({"type":"message_start","message":{"id":"m","type":"message","role":"assistant","content":[],"model":"x","usage":{"input_tokens":7,"output_tokens":1}}})",
              R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
              Json{{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", first}}}}.dump(),
              Json{{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", second}}}}.dump()})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        PeerFixture f;
        Reply reply = c.reply;
        f.server.push(std::move(reply.hang()));
        auto run = f.make_run(f.config_for(c.kind));
        CancelToken interrupt = run->ctx.interrupt;

        Seen seen;
        auto side = [&]() -> asio::awaitable<void> {
            asio::steady_timer tick(co_await asio::this_coro::executor);
            const auto until = std::chrono::steady_clock::now() + 20s;
            // Both deltas read before the interrupt (the provider may send
            // them in two writes, and a busy machine may read the first alone).
            while (seen.live_text.find("Sirius") == std::string::npos && std::chrono::steady_clock::now() < until) {
                for (const auto& p : StepFixture::of_type(f.take_parts(), "text_delta"))
                    seen.live_text += p.at("text").get<std::string>();
                if (seen.live_text.find("Sirius") == std::string::npos) {
                    tick.expires_after(5ms);
                    co_await tick.async_wait(asio::use_awaitable);
                }
            }
            seen.provider_open = !f.server.client_gone_at().has_value();
            interrupt.cancel();
            for (;;) {
                tick.expires_after(5ms);
                co_await tick.async_wait(asio::use_awaitable);
            }
        };
        auto work = [&]() -> asio::awaitable<StepResult> {
            auto both = co_await (run->generate_step(1, false, false) || side());
            co_return std::get<0>(std::move(both));
        };
        StepResult result = run_coro(work());

        EXPECT_TRUE(seen.live_text.starts_with("Counting the stars")) << seen.live_text;
        EXPECT_TRUE(seen.provider_open);
        EXPECT_TRUE(f.server.wait_client_gone(5s)) << "the provider's connection stays open after the interrupt";
        // The step ends with the whole partial answer, the part still held
        // back from the live view included: the reader's stop closes the
        // stream (the loop then sees the interrupt), or the consumer sees the
        // interrupt first and keeps the text with the message.
        std::string kept;
        if (result) {
            kept = result->text;
        } else {
            EXPECT_EQ(result.error(), RunError::plain("Agent interrupted."));
            ASSERT_EQ(f.persistence->saved.size(), 1u);
            kept = f.persistence->saved[0].second;
        }
        EXPECT_NE(kept.find("Arcturus, Vega."), std::string::npos) << kept;
    }
}

}  // namespace
}  // namespace pelunox::agent::testing
