// The reader's byte-to-line decoding and the event channel.

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "llm/stream_lines.hpp"
#include "net_helpers.hpp"

namespace pelunox::llm::testing {
namespace {

// Feeds byte chunks to the line decoder and compares the text that comes out, then drives the
// event channel from a thread and from coroutines. The decoder hands finished lines to a callback
// during push, and finish, called after the last push, returns what had no line end. The view
// passed to the callback is copied into a string before it is kept.
std::vector<std::string> decode(const std::vector<std::string>& chunks, std::string* rest = nullptr)
{
    stream::LineDecoder d;
    std::vector<std::string> lines;
    for (const auto& c : chunks)
        d.push(c, [&](std::string_view l) { lines.emplace_back(l); });
    std::string r = d.finish();
    if (rest)
        *rest = r;
    return lines;
}

TEST(LineDecoder, CharactersLinesAndBadBytes)
{
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
        std::string rest;
    };
    // The bytes E2 82 start a valid character, so cut short they become one replacement character.
    // ED cannot be followed by A0, so in ED A0 80 none of the three bytes fits and three
    // replacements come out. Blank lines are dropped, even when CR and LF arrive in different
    // chunks.
    std::vector<Case> cases = {
        {"character split across chunks", {"data: caf\xC3", "\xA9 \xF0\x9F", "\x98\x80\n"}, {"data: café 😀"}, ""},
        {"invalid byte mid-line", {"a\xFF" "b\n"}, {"a\xEF\xBF\xBD" "b"}, ""},
        {"truncated sequence then ASCII", {"a\xE2\x82" "b\n"}, {"a\xEF\xBF\xBD" "b"}, ""},
        {"surrogate code point is invalid", {"\xED\xA0\x80x\n"}, {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"}, ""},
        {"CR LF and blank lines", {"event: a\r\ndata: 1\r\n\r\n", "\r\n", "data: 2\r", "\n"},
         {"event: a", "data: 1", "data: 2"}, ""},
        {"white space trimmed", {"  data: x \t\n"}, {"data: x"}, ""},
        {"unterminated last line", {"{\"a\":1}\n{\"done\"", ":true}  "}, {"{\"a\":1}"}, "{\"done\":true}"},
        {"incomplete character at the very end", {"ok\n\xE2\x82"}, {"ok"}, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string rest;
        EXPECT_EQ(decode(c.chunks, &rest), c.lines);
        EXPECT_EQ(rest, c.rest);
    }
    // Byte by byte gives the same as at once.
    std::string body = "data: \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85\n\ndata: [DONE]\n";
    // Chunks of one byte split each two-byte character, so the decoder has to carry state from
    // push to push.
    std::vector<std::string> bytes;
    for (char ch : body)
        bytes.emplace_back(1, ch);
    EXPECT_EQ(decode(bytes), decode({body}));
}

TEST(StreamChannel, OrderEndAndReceiverGone)
{
    asio::io_context io;
    // Before the channel, which may still call it as its receiver goes.
    bool gone = false;
    auto [tx, rx] = StreamChannel<int>::make();
    tx.on_receiver_gone([&] { gone = true; });
    auto work = [&]() -> asio::awaitable<std::vector<int>> {
        std::vector<int> got;
        std::thread producer([&, sender = std::move(tx)]() mutable {
            for (int i = 0; i < 1000; ++i)
                EXPECT_TRUE(sender.send(i));
        });  // the sender is dropped at the end of the thread: the channel ends
        // An empty result means the channel has ended, which needs the sender moved into the
        // thread. Had it stayed in tx, this loop would wait forever.
        while (auto v = co_await rx.receive())
            got.push_back(*v);
        producer.join();
        co_return got;
    };
    auto got = run(io, work());
    // Stops here on a short result, as the loop below indexes up to 999.
    ASSERT_EQ(got.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(got[i], i);
    EXPECT_TRUE(rx.ended());
    EXPECT_FALSE(gone);

    auto [tx2, rx2] = StreamChannel<int>::make();
    bool gone2 = false;
    tx2.on_receiver_gone([&] { gone2 = true; });
    // Succeeds with no receive waiting, so the value is queued.
    EXPECT_TRUE(tx2.send(1));
    { auto drop = std::move(rx2); }
    EXPECT_TRUE(gone2);
    EXPECT_FALSE(tx2.receiver_alive());
    EXPECT_FALSE(tx2.send(2));
}

TEST(StreamChannel, AWaitingReceiveCanBeRacedAndCancelled)
{
    using namespace asio::experimental::awaitable_operators;
    asio::io_context io;
    auto [tx, rx] = StreamChannel<std::string>::make();
    auto work = [&]() -> asio::awaitable<std::string> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
        // The operator cancels the side that loses, and the index tells which one finished: 0 for
        // the receive, 1 for the timer.
        auto first = co_await (rx.receive() || timer.async_wait(asio::use_awaitable));
        EXPECT_EQ(first.index(), 1u);  // nothing sent: the timer wins
        // The cancelled receive must not swallow this value.
        tx.send("later");
        auto v = co_await rx.receive();  // the channel is still usable
        co_return v.value_or("");
    };
    EXPECT_EQ(run(io, work()), "later");
}

}  // namespace
}  // namespace pelunox::llm::testing
