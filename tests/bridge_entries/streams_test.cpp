#include <stdlib.h>

#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include "bridge_entries/streams.hpp"
#include "bridge_entries/relay_manager.hpp"
#include "core/text/base64.hpp"
#include "support/fake_relay.hpp"

namespace pelunox::bridge_entries {
namespace {

using namespace std::chrono_literals;
using Event = SseAccumulator::Event;
using test::eventually;

// ---- the event reader, fed the same bytes cut in every way

struct ReaderCase {
    const char* name;
    std::string bytes;
    std::vector<Event> events;
    std::optional<Event> last;
};

std::pair<std::vector<Event>, std::optional<Event>> read_in_pieces(const std::string& bytes,
                                                                   const std::vector<size_t>& cuts)
{
    SseAccumulator reader;
    std::vector<Event> got;
    size_t from = 0;
    for (size_t cut : cuts) {
        for (auto& e : reader.feed(std::string_view(bytes).substr(from, cut - from)))
            got.push_back(e);
        from = cut;
    }
    for (auto& e : reader.feed(std::string_view(bytes).substr(from)))
        got.push_back(e);
    return {got, reader.finish()};
}

TEST(SseReader, SameEventsHoweverTheStreamIsCut)
{
    const std::string persian = "{\"text\":\"سلام دنیا\"}";
    const std::vector<ReaderCase> cases = {
        {"persian data, CRLF lines, id and comment",
         "event: message.updated\r\ndata: " + persian + "\r\nid: 7\r\n\r\n: keep-alive\n\n",
         {{"message.updated", persian}},
         std::nullopt},
        {"heartbeat and empty data", "event: __heartbeat\n\nevent: e\ndata:\n\n", {{"__heartbeat", ""}, {"e", ""}},
         std::nullopt},
        {"data without a name is not an event", "data: {\"a\":1}\n\nevent: b\ndata: 2\n\n", {{"b", "2"}},
         std::nullopt},
        {"last event without its blank line", "event: a\ndata: 1\n\nevent: last\ndata: {\"k\":\"ک\"}\n",
         {{"a", "1"}},
         Event{"last", "{\"k\":\"ک\"}"}},
        {"a pending name without data is not flushed", "event: a\ndata: 1\n\nevent: b\n", {{"a", "1"}},
         std::nullopt},
        {"an unterminated last line is not taken", "event: a\ndata: 1", {}, std::nullopt},
        {"bytes that are not UTF-8", "event: x\ndata: a\xff" "b\n\n", {{"x", "a\xEF\xBF\xBD" "b"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto whole = read_in_pieces(c.bytes, {});
        EXPECT_EQ(whole.first, c.events);
        EXPECT_EQ(whole.second, c.last);
        for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
            auto two = read_in_pieces(c.bytes, {cut});
            ASSERT_EQ(two.first, c.events) << "cut at byte " << cut;
            ASSERT_EQ(two.second, c.last) << "cut at byte " << cut;
        }
        std::vector<size_t> every;
        for (size_t i = 1; i < c.bytes.size(); ++i)
            every.push_back(i);
        EXPECT_EQ(read_in_pieces(c.bytes, every).first, c.events) << "one byte at a time";
    }
}

// ---- a local event stream of our own: answers every GET with the
// scripted pieces of a body, written one by one, then closes

class ScriptedStream {
public:
    explicit ScriptedStream(std::vector<std::string> pieces) : pieces_(std::move(pieces))
    {
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~ScriptedStream()
    {
        io_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
    // The request heads received, in order.
    std::vector<std::string> requests() const
    {
        std::lock_guard lock(mu_);
        return requests_;
    }

private:
    void accept()
    {
        acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
            if (ec)
                return;
            serve(socket);
            accept();
        });
    }
    void serve(boost::asio::ip::tcp::socket& socket)
    {
        boost::system::error_code ec;
        boost::asio::streambuf in;
        boost::asio::read_until(socket, in, "\r\n\r\n", ec);
        {
            std::lock_guard lock(mu_);
            requests_.emplace_back(boost::asio::buffers_begin(in.data()), boost::asio::buffers_end(in.data()));
        }
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
        boost::asio::write(socket, boost::asio::buffer(head), ec);
        for (const auto& p : pieces_) {
            boost::asio::write(socket, boost::asio::buffer(p), ec);
            // Gives each piece a chance to arrive on its own.
            std::this_thread::sleep_for(20ms);
        }
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    }

    std::vector<std::string> pieces_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_{io_, {boost::asio::ip::make_address("127.0.0.1"), 0}};
    std::thread thread_;
    mutable std::mutex mu_;
    std::vector<std::string> requests_;
};

// ---- subscriptions through a relay session of a real manager

constexpr const char* kStreamEntry = "st-1";

class RelayedStreams : public ::testing::Test {
protected:
    test::FakeRelay relay{"tok", "pelunox"};
    // Sharing: the session asks for its stream entry, which the relay's
    // first frame assigns.
    test::RelayManager manager{relay.port(), "tok", [](bridge_config::BridgeConfig& c) { c.share.enabled = true; }};

    void SetUp() override
    {
        relay.greet([](size_t) {
            return test::RelayGreeting{{R"({"type":"entry.assigned","name":"stream","entry_id":"st-1"})"}};
        });
        manager.start();
        ASSERT_TRUE(eventually([&] { return manager.registry().stream_entry.get() == kStreamEntry; }));
    }
    void TearDown() override
    {
        relay.close(0);
        manager.session.wait();
    }

    void control(const std::string& upstream, Json body, const std::string& entry = kStreamEntry)
    {
        Json f{{"type", "channel.inbound"}, {"transport", "socket"}, {"entry_id", entry}, {"upstream_id", upstream},
               {"body", std::move(body)}};
        relay.send(0, to_compact_json(f));
    }
    // The events relayed to an upstream id so far: (event, data).
    std::vector<std::pair<std::string, std::string>> relayed(const std::string& upstream)
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& text : relay.frames(0)) {
            auto f = Json::parse(text);
            if (f["type"] == "entry.outbound" && f.value("upstream_id", "") == upstream)
                out.emplace_back(f["body"]["event"], f["body"]["data"]);
        }
        return out;
    }
    bool got(const std::string& upstream, const std::string& event)
    {
        for (auto& [e, d] : relayed(upstream))
            if (e == event)
                return true;
        return false;
    }
    bool waits_for(const std::string& upstream, const std::string& event)
    {
        return relay.wait_for([&] { return got(upstream, event); });
    }
};

TEST_F(RelayedStreams, GlobalAndSessionEventsReachTheirSubscribers)
{
    auto session = manager.api.json("POST", "/api/sessions", R"({"title":"t"})");
    const std::string sid = session.value("id", "");
    ASSERT_FALSE(sid.empty());
    control("u-global", Json{{"type", "subscribe_global"}});
    control("u-session", Json{{"type", "subscribe"}, {"sid", sid}});
    // Both local streams open with a heartbeat, relayed like any event.
    ASSERT_TRUE(waits_for("u-global", "__heartbeat"));
    ASSERT_TRUE(waits_for("u-session", "__heartbeat"));

    events::emit_global(manager.api.app->events, "relay.test.global", Json{{"n", 1}});
    events::emit(manager.api.app->events, sid, "relay.test.session", Json{{"text", "سلام"}});
    ASSERT_TRUE(waits_for("u-global", "relay.test.global"));
    ASSERT_TRUE(waits_for("u-session", "relay.test.session"));

    std::string frame;
    for (const auto& text : relay.frames(0))
        if (text.find("relay.test.session") != std::string::npos)
            frame = text;
    EXPECT_EQ(Json::parse(frame),
              (Json{{"type", "entry.outbound"}, {"entry_id", "st-1"}, {"upstream_id", "u-session"},
                    {"body", {{"event", "relay.test.session"}, {"data", R"({"text":"سلام"})"}}}}));
    EXPECT_EQ(relayed("u-global").front(), (std::pair<std::string, std::string>{"__heartbeat", "{}"}));
    EXPECT_FALSE(got("u-global", "relay.test.session"));
}

size_t thread_count()
{
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
}

TEST_F(RelayedStreams, UnsubscribeAndUpstreamDownStopOnlyTheirRelay)
{
    for (const char* u : {"u1", "u2", "u3"})
        control(u, Json{{"type", "subscribe_global"}});
    for (const char* u : {"u1", "u2", "u3"})
        ASSERT_TRUE(waits_for(u, "__heartbeat"));
    // Counted with the three relays running (and whatever the process's
    // HTTP client started for good by their first request).
    const size_t threads = thread_count();
    control("u1", Json{{"type", "unsubscribe"}});
    relay.send(0, R"({"type":"entry.upstream.down","upstream_id":"u2"})");
    ASSERT_TRUE(eventually([&] { return manager.registry().relays.get().size() == 1; }));
    EXPECT_EQ(manager.registry().relays.get().count("u3"), 1u);

    events::emit_global(manager.api.app->events, "relay.test.after", Json::object());
    ASSERT_TRUE(waits_for("u3", "relay.test.after"));
    EXPECT_FALSE(got("u1", "relay.test.after"));
    EXPECT_FALSE(got("u2", "relay.test.after"));
    // The stopped relays are gone, not merely silent.
    EXPECT_TRUE(eventually([&] { return thread_count() == threads - 2; })) << threads - thread_count();
}

TEST_F(RelayedStreams, SessionIdsThatAreNotPlainIdsRequestNothing)
{
    ScriptedStream local({"event: a\ndata: 1\n\n"});
    manager.ctx.api_base = [&] { return local.base(); };
    const std::vector<Json> bad = {"../settings/bridge", "a/b", "", "x?y=1", "%2E%2E", "a b", 7};
    for (size_t i = 0; i < bad.size(); ++i)
        control("bad-" + std::to_string(i), Json{{"type", "subscribe"}, {"sid", bad[i]}});
    control("bad-none", Json{{"type", "subscribe"}});
    // Control messages on another entry are not stream control at all.
    control("elsewhere", Json{{"type", "subscribe_global"}}, "other-entry");
    control("good", Json{{"type", "subscribe"}, {"sid", "Ab_1-z"}});

    // Frames are handled in order: once the last one streams, the others
    // have been judged.
    ASSERT_TRUE(waits_for("good", "a"));
    auto requests = local.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].starts_with("GET /api/sessions/Ab_1-z/events HTTP/1.1\r\n")) << requests[0];
    EXPECT_EQ(manager.registry().relays.get().size(), 1u);
}

TEST_F(RelayedStreams, LocalStreamCutInsideACharacterAndEndingWithoutBlankLine)
{
    const std::string word = "سلام";  // each letter two bytes
    ScriptedStream local({"event: a\ndata: {\"t\":\"" + word.substr(0, 3), word.substr(3) + "\"}\n\n: keep-alive\n\n",
                          "event: last\ndata: {\"n\":2}\n"});
    manager.ctx.api_base = [&] { return local.base(); };
    ::setenv("PELUNOX_SERVER_PASSWORD", "pw", 1);
    control("u", Json{{"type", "subscribe_global"}});
    ASSERT_TRUE(waits_for("u", "last"));
    ::unsetenv("PELUNOX_SERVER_PASSWORD");

    EXPECT_EQ(relayed("u"), (std::vector<std::pair<std::string, std::string>>{{"a", "{\"t\":\"" + word + "\"}"},
                                                                              {"last", R"({"n":2})"}}));
    auto head = local.requests().at(0);
    EXPECT_TRUE(head.starts_with("GET /api/events HTTP/1.1\r\n")) << head;
    EXPECT_NE(head.find("x-pelunox-internal: 1\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("authorization: Basic " + base64_encode(":pw") + "\r\n"), std::string::npos) << head;
}

// ---- a caller on the relay's socket entry of a sharing manager

TEST(RelayedStreamCaller, SubscribesThroughTheSocketEntryAndItsCloseStopsTheRelay)
{
    test::FakeRelay relay{"tok", "pelunox"};
    test::RelayManager owner{relay.port(), "tok", [](bridge_config::BridgeConfig& c) { c.share.enabled = true; }};
    owner.start();
    ASSERT_TRUE(eventually([&] { return owner.registry().stream_entry.get().has_value(); }));
    const std::string entry = *owner.registry().stream_entry.get();
    const std::string secret = bridge_config::BridgeConfig::load(owner.api.app->data_dir).share.api_secret;
    {
        test::RelaySubscriber caller(relay.port(), "/socket/" + entry + "?secret=" + secret);
        caller.send(R"({"type":"subscribe_global"})");
        auto got = [&](const std::string& event) {
            for (const auto& f : caller.frames())
                if (f.value("type", "") == "channel.outbound" && f["body"].value("event", "") == event)
                    return true;
            return false;
        };
        ASSERT_TRUE(eventually([&] { return got("__heartbeat"); }));
        events::emit_global(owner.api.app->events, "relay.test.caller", Json{{"text", "خوش آمدید"}});
        ASSERT_TRUE(eventually([&] { return got("relay.test.caller"); }));
        for (const auto& f : caller.frames())
            if (f["body"].value("event", "") == "relay.test.caller") {
                EXPECT_EQ(f["body"]["data"], R"({"text":"خوش آمدید"})");
            }
        EXPECT_EQ(owner.registry().relays.get().size(), 1u);
    }
    // The closed socket comes back as entry.upstream.down.
    EXPECT_TRUE(eventually([&] { return owner.registry().relays.get().empty(); }));
    relay.close(0);
}

}  // namespace
}  // namespace pelunox::bridge_entries
