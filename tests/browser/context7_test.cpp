// The documentation provider over MCP against a node server on 127.0.0.1
// (tests/support/mcp/context7_server.mjs): the cached client and its age on
// a replaced clock, the slot emptied after a tool error or a time-out, the
// connect time limit, and the bearer taken from CONTEXT7_API_KEY.

#include <gtest/gtest.h>

#include <unistd.h>


#include "browser/mcp_search.hpp"
#include "core/async.hpp"
#include "http/client.hpp"
#include "platform/process.hpp"
#include "support/ports.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::browser;
using namespace std::chrono_literals;

namespace {

// Owns one node child for as long as the object lives. The fixture holds it by value, so a test
// starts with its own server and its own session count.
class DocsServer {
public:
    DocsServer()
    {
        platform::SpawnOptions o;
        o.program = "node";
        o.args = {std::string(MCP_PEERS_DIR) + "/context7_server.mjs", "0"};
        o.stderr_mode = platform::Stdio::Inherit;
        auto p = platform::Process::spawn(o);
        if (!p)
            throw std::runtime_error(p.error().message());
        process_.emplace(std::move(*p));
        std::string line;
        char c;
        // One byte at a time, so nothing past the first newline is taken from the pipe. The read
        // blocks until the child has printed its line, which makes it the wait for readiness too.
        // An early end of the stream also leaves the loop, and the prefix check then rejects what
        // was read.
        while (::read(process_->stdout_fd(), &c, 1) == 1 && c != '\n')
            line += c;
        if (!line.starts_with("listening "))
            throw std::runtime_error("the docs server did not start: " + line);
        // The prefix is ten characters long: "listening 40123" leaves "40123".
        base = "http://127.0.0.1:" + line.substr(10);
    }
    // {"sessions", "auth"}.
    Json stats() const
    {
        // The coroutine reaches `base` through the captured `this`. The lambda is a named local
        // because the captures live in it, not in the coroutine frame, and must last until
        // block_on returns.
        auto get = [this]() -> boost::asio::awaitable<Json> {
            auto ex = co_await boost::asio::this_coro::executor;
            http::Client client(ex);
            http::Request r;
            r.url = base + "/stats";
            auto resp = co_await client.fetch(std::move(r));
            co_return resp ? Json::parse(resp->body) : Json();
        };
        return block_on(get());
    }
    std::string base;

private:
    std::optional<platform::Process> process_;
};

// Member order matters: the slot is built from the loop's executor, so the loop comes first.
// Destruction runs the other way, dropping the fixture's hold on the slot before the loop ends and
// stopping the server last.
struct Context7Fixture : ::testing::Test {
    DocsServer server;
    // The cached client lives between searches: it needs a loop that does too.
    LoopThread loop;
    std::shared_ptr<Context7Slot> slot = std::make_shared<Context7Slot>(loop.executor());
    std::chrono::steady_clock::time_point clock = std::chrono::steady_clock::now();
    // Hides a key set in the developer's own environment, which would otherwise change the
    // recorded headers.
    test::ScopedEnv no_key{"CONTEXT7_API_KEY", std::nullopt};

    SearchSettings settings()
    {
        SearchSettings s;
        s.endpoints.context7 = server.base;
        s.context7 = slot;
        // Short enough that the slow query of ToolErrorsAndTimeOutsEmptyTheSlot fails after about
        // a second.
        s.limits.context7_resolve = 1000ms;
        // Reads the member at the time of the call, so a later `clock += 299s` ages the cached
        // client without any sleeping.
        s.now = [this] { return clock; };
        return s;
    }
    // The settings are built anew for each search; what carries the client from one search to the
    // next is the shared slot inside them.
    SearchOutcome ask(std::string query) { return loop.run(search_context7(std::move(query), settings())); }
    int sessions() const { return server.stats()["sessions"].get<int>(); }
};

TEST_F(Context7Fixture, FindsDocumentationAndKeepsTheClientFor299Seconds)
{
    auto found = ask("  react router loaders ");
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->provider, "context7");
    ASSERT_EQ(found->hits.size(), 2u);
    EXPECT_EQ(found->hits[0], (SearchResult{"Loaders \u2014 React Router", "https://reactrouter.com/loaders",
                                            "Loaders provide data to route components."}));
    EXPECT_EQ(found->hits[1].url, "https://context7.com/remix-run/react-router");
    EXPECT_EQ(sessions(), 1);

    // Age counts from connecting, not from the last use: the search at 299 s reuses the client but
    // does not renew it, so one more second is enough to replace it.
    clock += 299s;
    ASSERT_TRUE(ask("react router"));
    EXPECT_EQ(sessions(), 1);
    clock += 1s;  // 300 s after connecting: a new connection
    ASSERT_TRUE(ask("react router"));
    EXPECT_EQ(sessions(), 2);

    // No library matching keeps the client.
    auto none = ask("angular");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "context7: no matching library with documentation");
    ASSERT_TRUE(ask("react router"));
    EXPECT_EQ(sessions(), 2);
}

// Each application keeps its own client, made on its own runtime: another
// application's search connects anew and leaves the first one's client
// cached; a search without an application's slot keeps nothing.
TEST_F(Context7Fixture, EachApplicationKeepsItsOwnClient)
{
    // Declared before the slot and the settings that depend on it, so it is destroyed after them.
    LoopThread other_loop;
    auto other = std::make_shared<Context7Slot>(other_loop.executor());
    SearchSettings theirs = settings();
    theirs.context7 = other;
    ASSERT_TRUE(ask("react router"));
    ASSERT_TRUE(other_loop.run(search_context7("react router", theirs)));
    EXPECT_EQ(sessions(), 2);
    ASSERT_TRUE(slot->cached && other->cached);
    EXPECT_NE(slot->cached->client, other->cached->client);
    // A second round on both sides: the count stays at 2, so neither search pushed out the other's
    // client.
    ASSERT_TRUE(ask("react router"));
    ASSERT_TRUE(other_loop.run(search_context7("react router", theirs)));
    EXPECT_EQ(sessions(), 2);

    // With no slot to keep a client in, both searches connect: 2 + 2 = 4.
    theirs.context7 = nullptr;
    ASSERT_TRUE(other_loop.run(search_context7("react router", theirs)));
    ASSERT_TRUE(other_loop.run(search_context7("react router", theirs)));
    EXPECT_EQ(sessions(), 4);
}

TEST_F(Context7Fixture, ToolErrorsAndTimeOutsEmptyTheSlot)
{
    // The server's error text is cut to 200 characters before the ellipsis. This search used
    // session 1, and the emptied slot makes the next one open session 2.
    auto broken = ask("broken router");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message(), "context7: resolve-library-id error: " + std::string(200, 'x') + "\u2026");
    EXPECT_FALSE(slot->cached);
    ASSERT_TRUE(ask("react router"));
    EXPECT_EQ(sessions(), 2);

    // Runs on the cached session 2 and drops it at the time-out, so the search after it opens
    // session 3.
    auto slow = ask("slow router");
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().message(), "context7: resolve-library-id timed out");
    EXPECT_FALSE(slot->cached);
    ASSERT_TRUE(ask("react router"));
    EXPECT_EQ(sessions(), 3);

    auto empty = ask("   ");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "context7: empty query");
}

TEST_F(Context7Fixture, BearerFromTheEnvironment)
{
    // Lies inside the fixture's own override and ends before it, so the two restore the variable
    // in the right order. The spaces around the key must not reach the header.
    test::ScopedEnv key{"CONTEXT7_API_KEY", std::string("  key-1  ")};
    ASSERT_TRUE(ask("react router"));
    // Ages the first client out. Without this the second search would reuse it and no new
    // connection would show what a blank key sends, namely no bearer.
    clock += 300s;
    key.set(std::string("   "));
    ASSERT_TRUE(ask("react router"));
    auto auth = server.stats()["auth"];
    ASSERT_EQ(auth.size(), 2u);
    EXPECT_EQ(auth[0], "Bearer key-1");
    EXPECT_EQ(auth[1], "");
}

TEST_F(Context7Fixture, ConnectFailuresLeaveTheSlotEmpty)
{
    test::ScriptedServer silent;
    // The reply waits ten times as long as the 300 ms connect limit set below, so the limit
    // decides the outcome.
    silent.on_request([](const test::Received&) { return test::Reply::text(200, "{}").delay_head(3000ms); });
    SearchSettings s = settings();
    s.endpoints.context7 = silent.url();
    s.limits.context7_connect = 300ms;
    auto timed_out = loop.run(search_context7("react", s));
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().message(), "context7: MCP connect timed out (endpoint may be rate-limiting this IP)");
    EXPECT_FALSE(slot->cached);

    // A port with no listener refuses at once, which has to be reported as a failed connect and
    // not as a time-out.
    s.endpoints.context7 = "http://127.0.0.1:" + std::to_string(test::free_port());
    auto refused = loop.run(search_context7("react", s));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("context7: MCP connect failed: ")) << refused.error().message();
    EXPECT_FALSE(slot->cached);
}

}  // namespace
