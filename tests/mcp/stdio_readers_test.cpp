// The output of a stdio server read by whoever waits for it: the runtime's
// reader, or a thread that sent a request and waits awake for its answer,
// as a code action's call does. Against the paced server (paced_stdio.py),
// which writes its answers in pieces, with notifications and requests of
// its own around them, out of order, or dies halfway through one: every
// message is routed once and in order whichever reader reads it, and the
// two trade places without losing a partial line, with calls from code
// actions and from turns at once, a call interrupted after it read part of
// its answer, and a server that dies in the middle of an answer.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "harness.hpp"
#include "mcp/manager.hpp"
#include "mcp/protocol_backend.hpp"
#include "mcp/stdio_transport.hpp"
#include "mcp/waiting_reader.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::mcp {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::Loop;

const std::string kPaced = std::string(MCP_FIXTURES_DIR) + "/paced_stdio.py";

McpServerConfig paced_config(const std::string& record)
{
    McpServerConfig c;
    c.name = "paced";
    c.command = "/usr/bin/python3";
    c.args = {kPaced, record};
    return c;
}

Json say_request(int64_t id, Json arguments)
{
    return Json{{"jsonrpc", "2.0"},
                {"id", id},
                {"method", "tools/call"},
                {"params", Json{{"name", "say"}, {"arguments", std::move(arguments)}}}};
}

Json server_note(const std::string& method)
{
    return Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", Json::object()}};
}

Json say_answer(int64_t id, const std::string& text)
{
    return Json{{"jsonrpc", "2.0"},
                {"id", id},
                {"result", Json{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})}}}};
}

// What reached the transport's sink, in order, and on which threads.
class SinkRecord {
public:
    TransportSink sink()
    {
        return TransportSink{
            .message = [this](Json m) { add(std::move(m)); },
            .closed =
                [this](Error e) {
                    std::lock_guard lock(mu_);
                    closed_.push_back(e.message());
                },
            .unanswered = nullptr,
        };
    }
    size_t count() const
    {
        std::lock_guard lock(mu_);
        return seen_.size();
    }
    bool ended() const
    {
        std::lock_guard lock(mu_);
        return !closed_.empty();
    }
    std::vector<std::string> seen() const
    {
        std::lock_guard lock(mu_);
        return seen_;
    }
    std::vector<std::string> closed() const
    {
        std::lock_guard lock(mu_);
        return closed_;
    }
    size_t routed_on(std::thread::id thread) const
    {
        std::lock_guard lock(mu_);
        return std::count(threads_.begin(), threads_.end(), thread);
    }

private:
    // "answer 3 hi", "note <method>", "request <method>".
    void add(Json m)
    {
        std::string what;
        if (m.contains("method"))
            what = (m.contains("id") ? "request " : "note ") + m["method"].get<std::string>();
        else
            what = "answer " + to_compact_json(m["id"]) + " " + m["result"]["content"][0]["text"].get<std::string>();
        std::lock_guard lock(mu_);
        seen_.push_back(std::move(what));
        threads_.push_back(std::this_thread::get_id());
    }

    mutable std::mutex mu_;
    std::vector<std::string> seen_;
    std::vector<std::thread::id> threads_;
    std::vector<std::string> closed_;
};

// Sends the requests from this thread.
void send_here(StdioTransport& transport, const std::vector<Json>& requests)
{
    asio::io_context own;
    for (const Json& r : requests)
        asio::co_spawn(own, transport.send(r), [](std::exception_ptr, Result<void> sent) { EXPECT_TRUE(sent); });
    own.run();
}

// Sends the requests from this thread and waits until `expected` messages
// are routed or the transport ends; with `read_here` it reads the server's
// output itself all the while, as a waiting code action does.
void send_and_wait(StdioTransport& transport, const std::vector<Json>& requests, const SinkRecord& routed,
                   size_t expected, bool read_here)
{
    std::optional<WaitingReader> reading;
    if (read_here)
        reading.emplace();
    send_here(transport, requests);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (routed.count() < expected && !routed.ended() && std::chrono::steady_clock::now() < deadline)
        if (reading)
            reading->wait(1ms);
        else
            std::this_thread::sleep_for(1ms);
    // Whatever would come twice comes now.
    std::this_thread::sleep_for(50ms);
}

TEST(StdioReaders, EveryMessageIsRoutedOnceAndInOrderByEitherReader)
{
    Loop loop;
    const Json piece = Json{{"text", "a"}, {"pieces", 2}, {"gap_ms", 1}};
    struct Case {
        const char* what;
        std::vector<Json> requests;
        std::vector<std::string> routed;
    };
    const std::vector<Case> cases = {
        {"one answer in one write", {say_request(1, {{"text", "a"}})}, {"answer 1 a"}},
        {"an answer in two pieces", {say_request(1, piece)}, {"answer 1 a"}},
        {"an answer in six pieces 30 ms apart",
         {say_request(1, {{"text", std::string(600, 'x')}, {"pieces", 6}, {"gap_ms", 30}})},
         {"answer 1 " + std::string(600, 'x')}},
        {"a notification and a request of the server ahead of the answer, a notification after it",
         {say_request(1, {{"text", "a"},
                          {"before", Json::array({server_note("notifications/tools/list_changed"),
                                                  Json{{"jsonrpc", "2.0"}, {"id", "s1"}, {"method", "ping"}}})},
                          {"after", Json::array({server_note("notifications/resources/updated")})},
                          {"pieces", 3}})},
         {"note notifications/tools/list_changed", "request ping", "answer 1 a",
          "note notifications/resources/updated"}},
        {"an answer for another caller in the same write",
         {say_request(1, {{"text", "a"}, {"after", Json::array({say_answer(2, "b")})}})},
         {"answer 1 a", "answer 2 b"}},
        {"two requests answered the other way round",
         {say_request(1, {{"text", "slow"}, {"delay_ms", 150}}), say_request(2, {{"text", "fast"}, {"pieces", 2}})},
         {"answer 2 fast", "answer 1 slow"}},
    };
    pelunox::test::TempDir dir;
    for (const Case& c : cases)
        for (bool read_here : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (read_here ? ", read by the waiting thread" : ", read by the runtime"));
            auto transport = StdioTransport::spawn(loop.executor(), paced_config((dir.path() / "r.jsonl").string()));
            ASSERT_TRUE(transport) << transport.error().message();
            SinkRecord routed;
            (*transport)->start(routed.sink());
            send_and_wait(**transport, c.requests, routed, c.routed.size(), read_here);
            EXPECT_EQ(routed.seen(), c.routed);
            EXPECT_TRUE(routed.closed().empty());
            // One reader: the waiting thread from its first send on, or else
            // the runtime's.
            EXPECT_EQ(routed.routed_on(std::this_thread::get_id()), read_here ? c.routed.size() : 0u);
            loop.run((*transport)->close());
        }
}

TEST(StdioReaders, AThreadThatStandsDownHandsTheOutputBack)
{
    Loop loop;
    pelunox::test::TempDir dir;
    auto transport = StdioTransport::spawn(loop.executor(), paced_config((dir.path() / "r.jsonl").string()));
    ASSERT_TRUE(transport) << transport.error().message();
    SinkRecord routed;
    (*transport)->start(routed.sink());
    const auto here = std::this_thread::get_id();
    {
        // Output that comes while the thread stands in is its own, read or
        // not; once it stands down, what is there is read (here, or by the
        // runtime's reader if its wake-up comes after that).
        WaitingReader reading;
        send_here(**transport,
                  {say_request(
                      1, {{"text", "a"}, {"after", Json::array({server_note("notifications/tools/list_changed")})}})});
        // The answer and the note are one write: once the pipe holds it, the
        // runtime's reader has had its wake-up, and a moment to misuse it.
        pollfd output{.fd = (*transport)->readable_fd(), .events = POLLIN, .revents = 0};
        ASSERT_EQ(::poll(&output, 1, 10000), 1);
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(routed.count(), 0u);
        reading.stand_down();
        EXPECT_TRUE(pelunox::test::eventually([&] { return routed.count() == 2; }, 10s));
        EXPECT_EQ(routed.seen(), (std::vector<std::string>{"answer 1 a", "note notifications/tools/list_changed"}));
        const size_t read_here = routed.routed_on(here);

        // An answer that comes after the thread stood down is the runtime's.
        send_here(**transport, {say_request(2, {{"text", "b"}, {"delay_ms", 100}})});
        reading.stand_down();
        EXPECT_TRUE(pelunox::test::eventually([&] { return routed.count() == 3; }, 10s));
        EXPECT_EQ(routed.seen().back(), "answer 2 b");
        EXPECT_EQ(routed.routed_on(here), read_here);

        // It stands in again with its next request.
        send_here(**transport, {say_request(3, {{"text", "c"}, {"pieces", 2}, {"gap_ms", 20}})});
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (routed.count() < 4 && std::chrono::steady_clock::now() < deadline)
            reading.wait(1ms);
        EXPECT_EQ(routed.seen().back(), "answer 3 c");
        EXPECT_EQ(routed.routed_on(here), read_here + 1);

        // Half a line read here, the rest after the thread stood down: the
        // runtime's reader finishes the line.
        send_here(**transport, {say_request(4, {{"text", "d"}, {"pieces", 2}, {"gap_ms", 200}})});
        const auto until = std::chrono::steady_clock::now() + 100ms;
        while (std::chrono::steady_clock::now() < until)
            reading.wait(1ms);
        reading.stand_down();
        EXPECT_TRUE(pelunox::test::eventually([&] { return routed.count() == 5; }, 10s));
        EXPECT_EQ(routed.seen().back(), "answer 4 d");
        EXPECT_EQ(routed.routed_on(here), read_here + 1);
    }
    loop.run((*transport)->close());
}

TEST(StdioReaders, AServerThatDiesInTheMiddleOfAnAnswerEndsTheTransportOnce)
{
    Loop loop;
    pelunox::test::TempDir dir;
    for (bool read_here : {false, true}) {
        SCOPED_TRACE(read_here ? "read by the waiting thread" : "read by the runtime");
        auto transport = StdioTransport::spawn(loop.executor(), paced_config((dir.path() / "r.jsonl").string()));
        ASSERT_TRUE(transport) << transport.error().message();
        SinkRecord routed;
        (*transport)->start(routed.sink());
        // Half of the write holds the whole notification and part of the answer.
        send_and_wait(**transport,
                      {say_request(1, {{"text", std::string(400, 'x')},
                                       {"before", Json::array({server_note("notifications/tools/list_changed")})},
                                       {"die_mid", true}})},
                      routed, 2, read_here);
        EXPECT_EQ(routed.seen(), std::vector<std::string>{"note notifications/tools/list_changed"});
        EXPECT_TRUE(pelunox::test::eventually([&] { return routed.ended(); }, 10s));
        std::this_thread::sleep_for(500ms);  // the exit's own report comes after a pause
        ASSERT_EQ(routed.closed().size(), 1u);
        EXPECT_EQ(routed.closed()[0], "MCP server 'paced' closed its output");
        loop.run((*transport)->close());
    }
}

// A manager with the paced server connected, called from code actions
// (threads of their own, as interpreters are) and from turns (on the
// runtime).
class PacedManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto d = dir.path() / "mcp";
        std::filesystem::create_directories(d);
        std::ofstream(d / "paced.toml") << "name = \"paced\"\ntype = \"stdio\"\ncommand = \"/usr/bin/python3\"\n"
                                        << "args = [" << Json(kPaced).dump() << ", " << Json(record).dump() << "]\n";
        manager.emplace(d);
        manager->reload_configs();
        ASSERT_TRUE(loop.run(manager->connect_named("paced")));
    }
    Result<std::string> from_code(Json arguments, CancelToken interrupt = {})
    {
        return manager->call_tool_here("mcp_paced_say", std::move(arguments), std::move(interrupt), loop.executor());
    }
    Result<std::string> from_turn(Json arguments)
    {
        return loop.run(manager->call_tool("mcp_paced_say", std::move(arguments), CancelToken{}));
    }
    std::vector<Json> received(const std::string& method)
    {
        std::vector<Json> out;
        for (auto& m : test::recorded(record))
            if (m.value("method", "") == method)
                out.push_back(m);
        return out;
    }
    bool ping_answered()
    {
        for (auto& m : test::recorded(record))
            if (m.value("id", Json()) == "s1" && m.contains("result"))
                return true;
        return false;
    }
    size_t queued_notifications()
    {
        auto client = manager->client("paced");
        auto backend = client ? client->backend() : Result<std::shared_ptr<McpClientBackend>>(fail("gone"));
        auto protocol = backend ? std::dynamic_pointer_cast<McpProtocolBackend>(*backend) : nullptr;
        return protocol ? protocol->queued_notifications() : 0;
    }

    Loop loop;
    pelunox::test::TempDir dir;
    std::string record = (dir.path() / "paced.jsonl").string();
    std::optional<McpManager> manager;
};

TEST_F(PacedManager, ACodeActionsCallsAreAnsweredHoweverTheAnswerComes)
{
    struct Case {
        const char* what;
        Json arguments;
        std::string expect;  // the answer, or a part of the failure
        bool fails;
        size_t notes = 0;     // notifications queued by the call
        bool pinged = false;  // the server asks the client a ping ahead of the answer
    };
    const std::vector<Case> cases = {
        {"one write", {{"text", "one"}}, "one", false},
        {"two pieces at once", {{"text", "two"}, {"pieces", 2}}, "two", false},
        {"two pieces 1 ms apart", {{"text", "near"}, {"pieces", 2}, {"gap_ms", 1}}, "near", false},
        // The caller is asleep by the second piece: the runtime's reader
        // finishes the line the caller began.
        {"two pieces 40 ms apart", {{"text", "far"}, {"pieces", 2}, {"gap_ms", 40}}, "far", false},
        {"a notification after the answer",
         {{"text", "noted"}, {"after", Json::array({server_note("notifications/tools/list_changed")})}},
         "noted",
         false,
         1},
        {"a ping of the server ahead of the answer, cut in four",
         {{"text", "pinged"},
          {"before", Json::array({Json{{"jsonrpc", "2.0"}, {"id", "s1"}, {"method", "ping"}}})},
          {"pieces", 4}},
         "pinged",
         false,
         0,
         true},
        {"the server killed in the middle of the answer",
         {{"text", std::string(300, 'k')}, {"die_mid", true}},
         "MCP server 'paced' closed its output",
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t queued = queued_notifications();
        auto got = from_code(c.arguments);
        if (c.fails) {
            ASSERT_FALSE(got) << *got;
            EXPECT_NE(got.error().message().find(c.expect), std::string::npos) << got.error().message();
        } else {
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_EQ(*got, c.expect);
            EXPECT_TRUE(pelunox::test::eventually([&] { return queued_notifications() == queued + c.notes; }, 5s));
        }
        // The server's ping is answered. Looked for before the next case,
        // whose server kills itself: an answer still in the pipe then would
        // never be read and recorded.
        if (c.pinged)
            EXPECT_TRUE(pelunox::test::eventually([&] { return ping_answered(); }, 5s));
        // The next call gets its own answer, from a server brought back if
        // it died.
        const std::string next = "next " + std::to_string(++n);
        auto after = from_code(Json{{"text", next}});
        ASSERT_TRUE(after) << after.error().message();
        EXPECT_EQ(*after, next);
    }
}

TEST_F(PacedManager, CallsFromCodeActionsAndTurnsAtOnceEachGetTheirOwnAnswer)
{
    constexpr int kCalls = 30;
    test::AnswerChecks answers;
    auto check = [&](const Result<std::string>& got, const std::string& want) { answers.check(got, want); };
    std::vector<std::thread> callers;
    for (int who = 0; who < 2; ++who)
        callers.emplace_back([&, who] {  // code actions, answered fast and in pieces
            for (int i = 0; i < kCalls; ++i) {
                const std::string text = "code" + std::to_string(who) + "-" + std::to_string(i);
                check(from_code(Json{{"text", text}, {"pieces", 1 + i % 3}, {"delay_ms", i % 4}}), text);
            }
        });
    for (int who = 0; who < 2; ++who)
        callers.emplace_back([&, who] {  // turns, answered while the code actions read
            for (int i = 0; i < kCalls / 5; ++i) {
                const std::string text = "turn" + std::to_string(who) + "-" + std::to_string(i);
                check(from_turn(Json{{"text", text}, {"delay_ms", 5 + 7 * i}, {"pieces", 2}}), text);
            }
        });
    for (auto& t : callers)
        t.join();
    EXPECT_EQ(answers.wrong.load(), 0) << fmt::format("{}", fmt::join(answers.failures, "; "));
}

TEST_F(PacedManager, ACallInterruptedAfterItReadPartOfItsAnswerLeavesTheRestToTheNext)
{
    // The first half of the answer comes at once, when the caller is awake
    // and reads it itself; the second comes long after the interrupt.
    CancelToken interrupt;
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        interrupt.cancel();
    });
    auto started = std::chrono::steady_clock::now();
    auto late = from_code(Json{{"text", "late"}, {"pieces", 2}, {"gap_ms", 600}}, interrupt);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message(), "MCP tool 'mcp_paced_say' was interrupted");
    // Withdrawn at the server, by the runtime, after the call returned.
    EXPECT_TRUE(pelunox::test::eventually([&] { return received("notifications/cancelled").size() == 1; }, 5s));

    // The late answer completes the half line the caller left and is dropped;
    // the next calls, from a code action and a turn, get their own.
    auto next = from_code(Json{{"text", "next"}});
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ(*next, "next");
    auto turn = from_turn(Json{{"text", "turn"}});
    ASSERT_TRUE(turn) << turn.error().message();
    EXPECT_EQ(*turn, "turn");
    EXPECT_EQ(manager->server_status("paced").display(), "connected (1 tool)");
}

}  // namespace
}  // namespace pelunox::mcp
