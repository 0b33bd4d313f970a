#include "browser-automation/src/cdp/client.hpp"
#include "browser-automation/src/cdp/message_scan.hpp"

#include <algorithm>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "browser-automation/src/cdp/discovery.hpp"
#include "core/async.hpp"
#include "platform/process.hpp"
#include "support/cdp_peer.hpp"
#include "support/ports.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::browser_automation::cdp {
namespace {

using namespace std::chrono_literals;
using test::CdpPeer;
using test::PeerAction;

std::string nested(size_t levels)
{
    return std::string(levels, '[') + std::string(levels, ']');
}

// Answers "Case.<name>" with a scripted text; everything else gets a plain
// reply carrying the request's params back.
std::vector<PeerAction> scripted(const Json& request)
{
    const std::string method = request.value("method", "");
    const std::string id = std::to_string(request.value("id", 0));
    auto text = [](std::string t) { return std::vector<PeerAction>{PeerAction::text(std::move(t))}; };
    if (method == "Case.floatId") return text(R"({"id":)" + id + ".0}");
    if (method == "Case.stringId") return text(R"({"id":")" + id + R"("})");
    if (method == "Case.hugeId") return text(R"({"id":9223372036854775808})");
    if (method == "Case.error") return text(R"({"id":)" + id + R"(,"error":{"code":-32000,"message":"No target"}})");
    if (method == "Case.errorNull") return text(R"({"id":)" + id + R"(,"error":null})");
    if (method == "Case.errorText") return text(R"({"id":)" + id + R"(,"result":{},"error":"x"})");
    if (method == "Case.binary") return {PeerAction::binary(R"({"id":)" + id + R"(,"result":{"via":"binary"}})")};
    if (method == "Case.binaryBad") return {PeerAction::binary(R"({"id":)" + id + ",\"result\":\"\xff\"}")};
    if (method == "Case.atBound") return text(R"({"id":)" + id + R"(,"result":{"deep":)" + nested(kMaxMessageDepth - 2) + "}}");
    if (method == "Case.pastBound") return text(R"({"id":)" + id + R"(,"result":{"deep":)" + nested(kMaxMessageDepth - 1) + "}}");
    if (method == "Case.pastBoundEscapedId")
        return text(R"({"i\u0064":)" + id + R"(,"result":{"deep":)" + nested(kMaxMessageDepth - 1) + "}}");
    if (method == "Case.nul") return text(R"({"id":)" + id + R"(,"result":{}})" + std::string(1, '\0') + "[");
    if (method == "Case.late") return {PeerAction::wait(500ms), PeerAction::text(test::peer_reply(request))};
    if (method == "Case.close") return {PeerAction::close()};
    if (method == "Case.badUtf8") return text("{\"method\":\"x\xff\"}");
    if (method == "Case.split") {
        // One frame in two writes, split inside its header.
        const std::string frame = test::server_frame(0x81, test::peer_reply(request));
        return {PeerAction::raw(frame.substr(0, 1)), PeerAction::wait(50ms), PeerAction::raw(frame.substr(1))};
    }
    if (method == "Case.fragments") {
        // A reply in three fragments with a ping between them.
        const std::string reply = test::peer_reply(request);
        return {PeerAction::raw(test::server_frame(0x01, reply.substr(0, 3)) + test::server_frame(0x89, "ping") +
                                test::server_frame(0x00, reply.substr(3, 4))),
                PeerAction::raw(test::server_frame(0x80, reply.substr(7)))};
    }
    if (method == "Case.manyEvents") {
        // Three times the event capacity, written at once.
        std::string all;
        for (int i = 0; i < 3 * int(kEventCapacity); ++i)
            all += test::server_frame(0x81, R"({"method":"Page.n","params":{"i":)" + std::to_string(i) + "}}");
        return {PeerAction::raw(all + test::server_frame(0x81, test::peer_reply(request)))};
    }
    if (method == "Case.bigFrame") return {PeerAction::raw(std::string("\x81\x7f\0\0\0\0\x01\0\0\x01", 10))};
    if (method == "Case.events") {
        return {PeerAction::text(R"({"method":"Page.a","params":{"z":1,"a":2},"sessionId":"S"})"),
                PeerAction::text(R"({"method":"Page.b"})"), PeerAction::text(R"({"id":"x","method":"Page.c"})"),
                // Skipped: a numeric method, no method, not an object.
                PeerAction::text(R"({"method":5})"), PeerAction::text(R"({"params":{}})"), PeerAction::text("[1]"),
                PeerAction::text(R"({"method":"Page.d","params":null,"sessionId":7})"),
                PeerAction::text(test::peer_reply(request))};
    }
    return text(test::peer_reply(request, request.value("params", Json::object())));
}

// Waits up to two seconds for the peer to have read the control frame.
bool peer_saw_control(const CdpPeer& peer, const std::string& frame)
{
    for (auto until = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(10ms)) {
        auto seen = peer.controls();
        if (std::find(seen.begin(), seen.end(), frame) != seen.end())
            return true;
    }
    return false;
}

std::string outcome(const tl::expected<CdpResponse, CdpError>& r)
{
    return r ? "ok " + (r->result ? r->result->dump() : std::string("-")) : r.error().text();
}

class CdpClientTest : public ::testing::Test {
protected:
    LoopThread runner;
    CdpPeer peer{[](const Json& request) { return scripted(request); }};
    std::shared_ptr<CdpClient> client = *runner.run(CdpClient::connect(peer.url(), 5.0));
};

TEST_F(CdpClientTest, RequestsAreFramedExactly)
{
    Json params = Json::object();
    params["z"] = 1;
    params["a"] = Json::array({"x"});
    EXPECT_EQ(outcome(runner.run(client->send("Target.getTargets", params))), R"(ok {"z":1,"a":["x"]})");
    EXPECT_TRUE(runner.run(client->send_session("Page.enable", Json::object(), std::string("S1"))));
    EXPECT_TRUE(runner.run(client->evaluate("1+1", std::nullopt, true, false)));
    auto texts = peer.received();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], R"({"id":1,"method":"Target.getTargets","params":{"z":1,"a":["x"]}})");
    EXPECT_EQ(texts[1], R"({"id":2,"method":"Page.enable","params":{},"sessionId":"S1"})");
    EXPECT_EQ(texts[2],
              R"({"id":3,"method":"Runtime.evaluate","params":{"expression":"1+1","returnByValue":true,"awaitPromise":false}})");

    // Each client counts its own ids.
    auto second = runner.run(CdpClient::connect(peer.url()));
    ASSERT_TRUE(second);
    EXPECT_TRUE(runner.run((*second)->send("Browser.getVersion", Json::object())));
    EXPECT_EQ(peer.received().back(), R"({"id":1,"method":"Browser.getVersion","params":{}})");
}

TEST_F(CdpClientTest, RepliesAreClassified)
{
    const std::string past_bound = "CDP error for Case.pastBound: reply nested deeper than " +
                                   std::to_string(kMaxMessageDepth) + " levels";
    const std::pair<const char*, std::string> cases[] = {
        {"Case.floatId", "Command timed out after 0.3s: Case.floatId"},
        {"Case.stringId", "Command timed out after 0.3s: Case.stringId"},
        {"Case.hugeId", "Command timed out after 0.3s: Case.hugeId"},
        {"Case.error", "CDP error for Case.error: No target"},
        {"Case.errorNull", "CDP error for Case.errorNull: unknown error"},
        {"Case.errorText", "CDP error for Case.errorText: unknown error"},
        {"Case.binary", R"(ok {"via":"binary"})"},
        {"Case.binaryBad", "Command timed out after 0.3s: Case.binaryBad"},
        {"Case.atBound", "ok {\"deep\":" + nested(kMaxMessageDepth - 2) + "}"},
        {"Case.pastBound", past_bound},
        {"Case.pastBoundEscapedId", "CDP error for Case.pastBoundEscapedId: reply nested deeper than " +
                                        std::to_string(kMaxMessageDepth) + " levels"},
        // Text after a NUL byte is not ignored: the message is not JSON.
        {"Case.nul", "CDP error for Case.nul: reply is not valid JSON"},
        // A late reply is dropped; the next command gets its own.
        {"Case.late", "Command timed out after 0.3s: Case.late"},
        {"Case.plain", "ok {}"},
        {"Case.split", "ok {}"},
        {"Case.fragments", "ok {}"},
    };
    for (const auto& [method, expected] : cases) {
        // A case that must time out waits 0.3 s; the others have room for a
        // busy machine, and an error must come well before that limit.
        const bool times_out = expected.starts_with("Command timed out");
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(outcome(runner.run(client->send(method, Json::object(), times_out ? 0.3 : 10.0))), expected)
            << method;
        if (expected.starts_with("CDP error")) {
            EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << method;
        }
    }
    EXPECT_FALSE(client->closed());
    // The ping between the fragments was answered with its payload.
    EXPECT_TRUE(peer_saw_control(peer, "pong:ping"));
}

TEST(MessageScan, BracketsAndQuotesInsideStringsDoNotCount)
{
    struct Case {
        const char* text;
        size_t depth;
        std::optional<int64_t> id;
    };
    const Case cases[] = {
        {R"({"a":"x\"{[","id":7})", 1, 7},
        {R"({"a":"x\\","id":7})", 1, 7},           // an escaped backslash ends the string
        {R"({"a":"\\\"[[","id":3})", 1, 3},        // three backslashes escape the quote
        {R"({"a":"\\\\"},"id":4})", 1, std::nullopt},  // the member "id" is past the object
        {R"({"a":["\"]"],"id":5})", 2, 5},
        {R"({"a":"open [[[ \")", 1, std::nullopt},  // never closed
    };
    for (const Case& c : cases) {
        MessageScan scan = scan_message(c.text);
        EXPECT_EQ(scan.max_depth, c.depth) << c.text;
        EXPECT_EQ(scan.top_level_id, c.id) << c.text;
    }
}

// The same value, member order and number kinds included.
void expect_same(const Json& ours, const Json& theirs, const std::string& text)
{
    ASSERT_EQ(ours.type(), theirs.type()) << text;
    if (ours.is_structured()) {
        ASSERT_EQ(ours.size(), theirs.size()) << text;
        if (ours.is_object()) {
            auto a = ours.begin();
            for (auto b = theirs.begin(); b != theirs.end(); ++a, ++b) {
                ASSERT_EQ(a.key(), b.key()) << text;
                expect_same(a.value(), b.value(), text);
            }
        } else {
            for (size_t i = 0; i < ours.size(); ++i)
                expect_same(ours[i], theirs[i], text);
        }
    } else {
        EXPECT_EQ(ours, theirs) << text;
    }
}

TEST(MessageParse, AcceptsAndRefusesWhatNlohmannDoes)
{
    const std::string cases[] = {
        // values
        R"({"id":1,"result":{"a":[1,-2,3.5,-0,0.25e2,1E-3,true,false,null,"x"]}})",
        " \t\r\n{ \"a\" : [ ] , \"b\" : { } }\n ",
        R"({"b":1,"a":2,"b":3})",  // a repeated name: first place, last value
        R"(["\"\\\/\b\f\n\r\t","\u00e9\u20AC\ud83d\ude00\u0000","é€😀"])",
        R"([9223372036854775807,-9223372036854775808,18446744073709551615,18446744073709551616,-9223372036854775809])",
        R"([1e-400,123.45600128173828,5e-324,1.7976931348623157e308])",
        "\"plain\"", "0", "-1", "[[[[[]]]]]",
        // refused
        "", " ", "{", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{a:1}", "[01]", "[1.]", "[.5]", "[1e]", "[+1]", "[-]",
        "[1e400]", "[-1e400]", "tru", "nul", "[true false]", "{} {}", "\"open", "\"tab\there\"",
        R"(["\x"])", R"(["\u12"])", R"(["\ud800"])", R"(["\udc00"])", R"(["\ud800\u0041"])",
        "[\"\xc3\"]", "[\"\xc3(\"]", "[\"\xed\xa0\x80\"]", "[\"\xc0\xaf\"]", "[\"\xf4\x90\x80\x80\"]", "\xc3\xa9",
    };
    for (const std::string& text : cases) {
        Json ours = parse_message(text);
        Json theirs = Json::parse(text, nullptr, false);
        ASSERT_EQ(ours.is_discarded(), theirs.is_discarded()) << text;
        if (!ours.is_discarded())
            expect_same(ours, theirs, text);
    }
    // Nesting up to the bound is read; the scan refuses deeper texts first.
    EXPECT_FALSE(parse_message(nested(kMaxMessageDepth)).is_discarded());
}

TEST_F(CdpClientTest, EachCommandEndsAtItsOwnLimit)
{
    // "Case.floatId" is never answered in a form the client takes.
    auto unanswered = [&](double limit) {
        auto started = std::chrono::steady_clock::now();
        std::string text = outcome(runner.run(client->send("Case.floatId", Json::object(), limit)));
        return std::make_pair(text, std::chrono::steady_clock::now() - started);
    };
    // A short limit given after a long one ends first, and the long one
    // still ends at its own.
    auto long_one = std::async(std::launch::async, unanswered, 1.5);
    std::this_thread::sleep_for(50ms);
    auto [short_text, short_took] = unanswered(0.3);
    EXPECT_EQ(short_text, "Command timed out after 0.3s: Case.floatId");
    EXPECT_LT(short_took, 1000ms);
    auto [long_text, long_took] = long_one.get();
    EXPECT_EQ(long_text, "Command timed out after 1.5s: Case.floatId");
    EXPECT_GE(long_took, 1450ms);

    // Thousands of answered commands later, limits still hold.
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(outcome(runner.run(client->send("Case.plain", Json::object()))), "ok {}");
    auto [late_text, late_took] = unanswered(0.3);
    EXPECT_EQ(late_text, "Command timed out after 0.3s: Case.floatId");
    EXPECT_LT(late_took, 1000ms);
}

TEST_F(CdpClientTest, EventsReachSubscribersInOrder)
{
    auto before = client->on_event();
    ASSERT_TRUE(runner.run(client->send("Case.events", Json::object())));
    auto first = before->recv(2s);
    ASSERT_TRUE(first && std::holds_alternative<CdpEventPtr>(*first));
    const CdpEvent& a = *std::get<CdpEventPtr>(*first);
    EXPECT_EQ(a.method, "Page.a");
    EXPECT_EQ(a.params.dump(), R"({"z":1,"a":2})");
    EXPECT_EQ(a.session_id, "S");
    auto second = before->recv(2s);
    ASSERT_TRUE(second && std::holds_alternative<CdpEventPtr>(*second));
    EXPECT_EQ(std::get<CdpEventPtr>(*second)->method, "Page.b");
    EXPECT_EQ(std::get<CdpEventPtr>(*second)->params.dump(), "{}");  // no params: an empty object
    auto third = before->recv(2s);
    ASSERT_TRUE(third && std::holds_alternative<CdpEventPtr>(*third));
    EXPECT_EQ(std::get<CdpEventPtr>(*third)->method, "Page.c");  // a string "id" is no reply
    EXPECT_EQ(std::get<CdpEventPtr>(*third)->params.dump(), "{}");
    auto fourth = before->recv(2s);
    ASSERT_TRUE(fourth && std::holds_alternative<CdpEventPtr>(*fourth));
    EXPECT_EQ(std::get<CdpEventPtr>(*fourth)->method, "Page.d");
    EXPECT_TRUE(std::get<CdpEventPtr>(*fourth)->params.is_null());  // an explicit null stays
    EXPECT_FALSE(std::get<CdpEventPtr>(*fourth)->session_id);       // a numeric session id is none
    EXPECT_FALSE(before->recv(100ms));
}

// Commands and event waits suspend their coroutine, not the thread: on a
// loop of one thread, a timer fires while a slow command waits, 32 commands
// are in flight at once, and events arrive through the same loop.
TEST_F(CdpClientTest, CommandsAndEventsAwaitWithoutHoldingTheThread)
{
    asio::io_context loop;
    std::shared_ptr<CdpClient> local;
    std::vector<std::string> order;
    asio::co_spawn(loop, [&]() -> asio::awaitable<void> {
        local = *co_await CdpClient::connect(peer.url(), 5.0);
        asio::co_spawn(loop, [&]() -> asio::awaitable<void> {
            asio::steady_timer timer(loop, 100ms);
            co_await timer.async_wait(asio::use_awaitable);
            order.push_back("timer");
        }, asio::detached);
        auto late = co_await local->send("Case.late", Json::object(), 5.0);
        order.push_back(late ? "late reply" : late.error().text());
        loop.stop();
    }, asio::detached);
    loop.run_for(3s);
    EXPECT_EQ(order, (std::vector<std::string>{"timer", "late reply"}));

    loop.restart();
    int answered = 0;
    for (int i = 0; i < 32; ++i)
        asio::co_spawn(loop, [&, i]() -> asio::awaitable<void> {
            Json params = Json::object();
            params["n"] = i;
            auto reply = co_await local->send("Echo", params, 5.0);
            if (reply && reply->result && reply->result->at("n") == i)
                ++answered;
        }, asio::detached);
    std::vector<std::string> methods;
    auto events = local->on_event();
    asio::co_spawn(loop, [&]() -> asio::awaitable<void> {
        (void)co_await local->send("Case.events", Json::object(), 5.0);
        for (int i = 0; i < 3; ++i) {
            auto item = co_await receive(*events);
            if (auto* event = std::get_if<CdpEventPtr>(&item))
                methods.push_back((*event)->method);
        }
        local.reset();  // closes the socket: the reader ends and the loop runs dry
    }, asio::detached);
    loop.run_for(5s);
    EXPECT_TRUE(loop.stopped());
    EXPECT_EQ(answered, 32);
    EXPECT_EQ(methods, (std::vector<std::string>{"Page.a", "Page.b", "Page.c"}));
    // Ids rose by one per command across everything this client sent.
    auto texts = peer.received();
    ASSERT_EQ(texts.size(), 34u);
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(Json::parse(texts[i]).at("id"), int64_t(i + 1));
}

// A receiver that takes one event per turn of the loop, on the reader's own
// thread, loses nothing when the socket holds far more events than the
// mailbox keeps.
TEST_F(CdpClientTest, AReadFullOfEventsReachesAReceiverTakingOneATurn)
{
    asio::io_context loop;
    uint64_t seen = 0, lost = 0;
    asio::co_spawn(loop, [&]() -> asio::awaitable<void> {
        auto local = *co_await CdpClient::connect(peer.url(), 5.0);
        auto events = local->on_event();
        asio::co_spawn(loop, [&, events]() -> asio::awaitable<void> {
            for (;;) {
                auto item = co_await receive(*events);
                if (std::holds_alternative<CdpEventPtr>(item))
                    ++seen;
                else if (auto* lag = std::get_if<MailboxLagged>(&item))
                    lost += lag->missed;
                else
                    break;
            }
        }, asio::detached);
        (void)co_await local->send("Case.manyEvents", Json::object(), 5.0);
        // Dropping the client closes the socket: the receiver sees the end
        // after the last event and the loop runs dry.
    }, asio::detached);
    loop.run_for(10s);
    EXPECT_TRUE(loop.stopped());
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(seen, 3 * kEventCapacity);
}

TEST_F(CdpClientTest, ClosedConnectionFailsWaitersAndLaterCommands)
{
    auto events = client->on_event();
    EXPECT_EQ(outcome(runner.run(client->send("Case.close", Json::object(), 5.0))), "WebSocket closed while awaiting response");
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(runner.run(client->send("Case.plain", Json::object(), 5.0))), "WebSocket closed while awaiting response");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
    EXPECT_TRUE(client->closed());
    auto notice = events->recv(2s);
    ASSERT_TRUE(notice);
    EXPECT_TRUE(std::holds_alternative<MailboxClosed>(*notice));
    // The peer's close was answered with its own status.
    EXPECT_TRUE(peer_saw_control(peer, "close:1000"));
}

// Text that is not UTF-8 and a frame over 16 MiB (refused from its header)
// end the connection.
TEST_F(CdpClientTest, BrokenFramesEndTheConnection)
{
    for (const char* method : {"Case.badUtf8", "Case.bigFrame"}) {
        auto fresh = runner.run(CdpClient::connect(peer.url(), 5.0));
        ASSERT_TRUE(fresh);
        EXPECT_EQ(outcome(runner.run((*fresh)->send(method, Json::object(), 5.0))),
                  "WebSocket closed while awaiting response")
            << method;
        EXPECT_TRUE((*fresh)->closed()) << method;
    }
}

TEST(CdpClientConnect, Failures)
{
    test::ScriptedServer silent;
    silent.push(test::Reply::text(101, "").delay_head(5s));
    test::ScriptedServer refusing;
    refusing.push(test::Reply::text(404, "no"));
    const std::string free = std::to_string(test::free_port());

    auto text_of = [](std::string_view url, std::optional<double> limit) {
        auto r = block_on(CdpClient::connect(std::string(url), limit));
        return r ? std::string("connected") : r.error().text();
    };
    EXPECT_EQ(text_of("ws://127.0.0.1:" + free + "/x", 5.0).rfind("WebSocket connection failed: IO error: ", 0), 0u);
    EXPECT_EQ(text_of("http://127.0.0.1:" + free + "/x", 5.0),
              "WebSocket connection failed: URL error: URL scheme not supported");
    EXPECT_EQ(text_of("127.0.0.1:" + free, 5.0), "WebSocket connection failed: invalid ws url: relative URL without a base");
    // Port 0 is refused by this machine itself: no name is looked up (read
    // as a URL is, "ws:///x" names the host "x", which only a name server
    // can refuse, late on a loaded machine).
    EXPECT_EQ(text_of("ws://127.0.0.1:0/x", 5.0).rfind("WebSocket connection failed: ", 0), 0u);
    EXPECT_EQ(text_of("ws" + silent.url().substr(4) + "/x", 0.5), "Command timed out after 0.5s: connect");
    EXPECT_EQ(text_of("ws" + refusing.url().substr(4) + "/x", 5.0), "WebSocket connection failed: HTTP error: 404 Not Found");
    // A backslash ends the authority: the host before it is the one asked.
    refusing.push(test::Reply::text(404, "no"));
    EXPECT_EQ(text_of("ws" + refusing.url().substr(4) + "\\@127.0.0.1:" + free + "/x", 5.0),
              "WebSocket connection failed: HTTP error: 404 Not Found");
    EXPECT_EQ(refusing.requests().back().target, "/@127.0.0.1:" + free + "/x");
}

// A TLS server with a certificate nobody vouches for, made by openssl.
TEST(CdpClientConnect, SelfSignedWssIsRefused)
{
    test::TempDir dir;
    const std::string cert = (dir.path() / "cert.pem").string(), key = (dir.path() / "key.pem").string();
    platform::SpawnOptions make;
    make.program = "openssl";
    make.args = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "1",
                 "-subj", "/CN=127.0.0.1"};
    auto made = platform::run_captured(make, {.timeout = std::chrono::milliseconds(30000)});
    ASSERT_TRUE(made && made->status && made->status->success());

    const uint16_t port = test::free_port();
    platform::SpawnOptions serve;
    serve.program = "openssl";
    serve.args = {"s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", cert, "-key", key, "-quiet"};
    serve.stdin_mode = platform::Stdio::Pipe;
    auto server = platform::Process::spawn(serve);
    ASSERT_TRUE(server);
    for (int i = 0; i < 100 && !loopback_port_listening(port); ++i)
        std::this_thread::sleep_for(50ms);

    auto r = block_on(CdpClient::connect("wss://127.0.0.1:" + std::to_string(port) + "/devtools/browser/x", 5.0));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().rfind("WebSocket connection failed: TLS error: ", 0), 0u) << r.error().text();
    server->kill_tree();
}

TEST(CdpBase64, Decodes)
{
    EXPECT_EQ(decode_base64("aGk="), "hi");
    EXPECT_EQ(decode_base64("aGkh"), "hi!");
    EXPECT_EQ(decode_base64(""), "");
    EXPECT_FALSE(decode_base64("aGk"));
    EXPECT_FALSE(decode_base64("a=k="));
    EXPECT_FALSE(decode_base64("aG*="));
}

}  // namespace
}  // namespace pelunox::browser_automation::cdp
