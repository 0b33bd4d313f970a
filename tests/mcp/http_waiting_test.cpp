// A code action's calls of a streamable HTTP server, which the waiting
// thread posts and reads itself on a kept connection: against a scripted
// server that answers with JSON (chunked or of a given length), resets the
// kept connection before answering, answers with an event stream in pieces,
// with a stream that stays open and brings more after the answer, with a
// stream cut before the answer (resumed by GET), or with a refusal; a call
// interrupted while the server is still silent; and code actions and turns
// calling at once, each getting its own answer.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "harness.hpp"
#include "mcp/manager.hpp"
#include "mcp/protocol_backend.hpp"
#include "support/eventually.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::mcp {
namespace {

using namespace std::chrono_literals;
using pelunox::test::Received;
using pelunox::test::Reply;
using pelunox::test::ScriptedServer;
using test::Loop;

Reply event_stream(std::vector<std::string> pieces, Reply::Ending ending = Reply::Ending::Complete)
{
    Reply r;
    r.headers.emplace_back("Content-Type", "text/event-stream");
    r.pieces = std::move(pieces);
    r.ending = ending;
    return r;
}

std::string said(const Json& id, const std::string& text)
{
    return to_compact_json(Json{{"jsonrpc", "2.0"},
                                {"id", id},
                                {"result", Json{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})}}}});
}

const std::string kListChanged = R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})";

// The scripted MCP server: "say" answers its "text" the way its "how" asks.
// Named by its loopback address, it is spoken to directly; named as
// "localhost", through libcurl, driven by the waiting thread all the same.
class HttpWaiting : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        server.on_request([this](const Received& r) { return answer(r); });
        auto d = dir.path() / "mcp";
        std::filesystem::create_directories(d);
        std::ofstream(d / "scripted.toml")
            << "name = \"scripted\"\ntype = \"http\"\nurl = "
            << Json(fmt::format("http://{}:{}/mcp", GetParam(), server.port())).dump() << "\n";
        manager.emplace(d);
        manager->reload_configs();
        ASSERT_TRUE(loop.run(manager->connect_named("scripted")));
    }

    Reply answer(const Received& r)
    {
        if (r.method == "DELETE")
            return Reply::text(200, "");
        if (r.method == "GET") {
            std::lock_guard lock(mu);
            if (r.header("Last-Event-ID") == "cut-1" && cut_call)
                return event_stream({"id: cut-2\ndata: " + said((*cut_call)["id"], "resumed") + "\n\n"});
            return Reply::text(405, "");
        }
        Json request = Json::parse(r.body);
        const std::string method = request.value("method", "");
        if (!request.contains("id"))
            return Reply::text(202, "");
        if (method == "initialize") {
            Json result{{"protocolVersion", request["params"]["protocolVersion"]},
                        {"capabilities", Json{{"tools", Json::object()}}},
                        {"serverInfo", Json{{"name", "scripted"}, {"version", "1"}}}};
            return Reply::json(200,
                               to_compact_json(Json{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", result}}))
                .header("Mcp-Session-Id", "s-1");
        }
        if (method == "tools/list") {
            Json tools = Json::array({Json{{"name", "say"}, {"inputSchema", Json{{"type", "object"}}}}});
            return Reply::json(
                200, to_compact_json(Json{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", {{"tools", tools}}}}));
        }
        const Json& args = request["params"]["arguments"];
        const std::string how = args.value("how", "json");
        const std::string text = args.value("text", "");
        const std::string answer = said(request["id"], text);
        if (how == "pieces")
            return event_stream({": working\n\n", "data: " + answer + "\n\n"}).split_every(7);
        if (how == "open") {
            // The answer, then a notification a while later, and the stream
            // is never ended.
            Reply r = event_stream({"data: " + answer + "\n\n", "data: " + kListChanged + "\n\n"}, Reply::Ending::Hang);
            r.piece_delay = 100ms;
            return r;
        }
        if (how == "cut") {
            std::lock_guard lock(mu);
            cut_call = request;
            return event_stream({"id: cut-1\nretry: 20\ndata:\n\n"});
        }
        if (how == "refused")
            return Reply::text(500, "boom");
        if (how == "length")
            return Reply::json(200, answer).content_length();
        if (how == "reset once") {
            // The connection the request came on is reset unanswered, as a
            // kept one the server let go meanwhile is; sent again, it is
            // answered.
            std::lock_guard lock(mu);
            if (resets++ == 0)
                return Reply::json(200, answer).reset();
        }
        if (how == "slow")
            return event_stream({"data: " + answer + "\n\n"})
                .delay_head(std::chrono::milliseconds(args.value("ms", 0)));
        return Reply::json(200, answer);
    }

    Result<std::string> from_code(Json arguments, CancelToken interrupt = {})
    {
        return manager->call_tool_here("mcp_scripted_say", std::move(arguments), std::move(interrupt), loop.executor());
    }
    Result<std::string> from_turn(Json arguments)
    {
        return loop.run(manager->call_tool("mcp_scripted_say", std::move(arguments), CancelToken{}));
    }
    size_t queued_notifications()
    {
        auto client = manager->client("scripted");
        auto backend = client ? client->backend() : Result<std::shared_ptr<McpClientBackend>>(fail("gone"));
        auto protocol = backend ? std::dynamic_pointer_cast<McpProtocolBackend>(*backend) : nullptr;
        return protocol ? protocol->queued_notifications() : 0;
    }
    std::vector<Json> posted(const std::string& method)
    {
        std::vector<Json> out;
        for (const auto& r : server.requests())
            if (r.method == "POST")
                if (Json m = Json::parse(r.body); m.value("method", "") == method)
                    out.push_back(std::move(m));
        return out;
    }

    Loop loop;
    ScriptedServer server;
    pelunox::test::TempDir dir;
    std::optional<McpManager> manager;
    std::mutex mu;
    std::optional<Json> cut_call;
    int resets = 0;
};

TEST_P(HttpWaiting, ACodeActionsCallsAreAnsweredHoweverTheAnswerComes)
{
    struct Case {
        const char* what;
        Json arguments;
        std::string expect;  // the answer, or the failure
        bool fails = false;
        size_t notes = 0;  // notifications queued by the call
    };
    const std::vector<Case> cases = {
        {"a JSON body", {{"text", "plain"}}, "plain"},
        {"a JSON body of a given length", {{"text", "counted"}, {"how", "length"}}, "counted"},
        {"a kept connection reset before the answer", {{"text", "again"}, {"how", "reset once"}}, "again"},
        {"an event stream in pieces of seven bytes", {{"text", "bits"}, {"how", "pieces"}}, "bits"},
        // The caller goes back with the answer; what comes later on the
        // stream is still read and routed.
        {"a stream that goes on after the answer", {{"text", "open"}, {"how", "open"}}, "open", false, 1},
        {"a stream cut before the answer, resumed by GET", {{"text", "lost"}, {"how", "cut"}}, "resumed"},
        {"a refusal",
         {{"text", "no"}, {"how", "refused"}},
         "MCP server 'scripted': tool 'say' call failed: call_tool 'say' failed: HTTP 500 Internal Server Error: boom",
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t queued = queued_notifications();
        auto got = from_code(c.arguments);
        if (c.fails) {
            ASSERT_FALSE(got) << *got;
            EXPECT_EQ(got.error().message(), c.expect);
        } else {
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_EQ(*got, c.expect);
        }
        EXPECT_TRUE(pelunox::test::eventually([&] { return queued_notifications() == queued + c.notes; }, 10s));
        // The next call gets its own answer, also while an open stream
        // still holds the connection it came on.
        const std::string next = "next " + std::to_string(++n);
        auto after = from_code(Json{{"text", next}});
        ASSERT_TRUE(after) << after.error().message();
        EXPECT_EQ(*after, next);
    }
    for (const auto& r : server.requests())
        if (r.method == "POST" && Json::parse(r.body).value("method", "") == "tools/call") {
            EXPECT_EQ(r.header("Mcp-Session-Id"), "s-1");
            EXPECT_TRUE(r.header("MCP-Protocol-Version").has_value());
        }
    EXPECT_EQ(manager->server_status("scripted").display(), "connected (1 tool)");
}

TEST_P(HttpWaiting, AnInterruptEndsTheWaitAtOnceAndWithdrawsTheRequest)
{
    CancelToken interrupt;
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        interrupt.cancel();
    });
    auto started = std::chrono::steady_clock::now();
    auto late = from_code(Json{{"text", "late"}, {"how", "slow"}, {"ms", 20'000}}, interrupt);
    stopper.join();
    // Well short of the server's silence, even on a starved machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message(), "MCP tool 'mcp_scripted_say' was interrupted");
    auto calls = posted("tools/call");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(pelunox::test::eventually(
        [&] {
            auto cancelled = posted("notifications/cancelled");
            return cancelled.size() == 1 && cancelled[0]["params"]["requestId"] == calls[0]["id"];
        },
        10s));

    auto next = from_code(Json{{"text", "next"}, {"how", "pieces"}});
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ(*next, "next");
}

TEST_P(HttpWaiting, CallsFromCodeActionsAndTurnsAtOnceEachGetTheirOwnAnswer)
{
    constexpr int kCalls = 20;
    test::AnswerChecks answers;
    auto check = [&](const Result<std::string>& got, const std::string& want) { answers.check(got, want); };
    const char* hows[] = {"json", "pieces", "slow"};
    std::vector<std::thread> callers;
    for (int who = 0; who < 2; ++who)
        callers.emplace_back([&, who] {
            for (int i = 0; i < kCalls; ++i) {
                const std::string text = "code" + std::to_string(who) + "-" + std::to_string(i);
                check(from_code(Json{{"text", text}, {"how", hows[i % 3]}, {"ms", i % 4}}), text);
            }
        });
    callers.emplace_back([&] {
        for (int i = 0; i < kCalls / 4; ++i) {
            const std::string text = "turn-" + std::to_string(i);
            check(from_turn(Json{{"text", text}, {"how", hows[i % 3]}, {"ms", 3 * i}}), text);
        }
    });
    for (auto& t : callers)
        t.join();
    EXPECT_EQ(answers.wrong.load(), 0) << fmt::format("{}", fmt::join(answers.failures, "; "));
}

INSTANTIATE_TEST_SUITE_P(DirectAndCurl, HttpWaiting, ::testing::Values("127.0.0.1", "localhost"),
                         [](const auto& info) { return info.index == 0 ? "Direct" : "Curl"; });

}  // namespace
}  // namespace pelunox::mcp
