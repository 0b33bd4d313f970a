// The Telegram runtime against a scripted Bot API on 127.0.0.1.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "connectors/manager.hpp"
#include "core/async.hpp"
#include "secrets/secrets_store.hpp"
#include "support/eventually.hpp"
#include "support/plugged_app.hpp"
#include "support/telegram_server.hpp"
#include "support/temp_dir.hpp"
#include "telegram_api/telegram_api.hpp"

namespace pelunox::telegram_api {
namespace {

using connectors::Channel;
using connectors::InboundMessage;
using pelunox::test::Reply;
using pelunox::test::TelegramServer;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

constexpr const char* kToken = "123456:SECRET-token";

PollTimings quick()
{
    return {.no_token_retry = 50ms,
            .pause = 20ms,
            .first_backoff = 20ms,
            .max_backoff = 100ms,
            .retry_after_unit = 400ms,
            .request_timeout = 600ms};
}

class Telegram : public ::testing::Test {
protected:
    void SetUp() override
    {
        pelunox::test::write_text(dir.path() / "config" / "ai" / "connectors" / "telegram" / "connector.toml",
                                  "name = \"telegram\"\nruntime = \"native\"\n");
        open();
    }

    void open()
    {
        app = ::pelunox::test::plugged_app(dir.path());
        ASSERT_TRUE(app->secrets().lock()->set("tg", kToken));
    }

    Channel bot_channel(std::string token_ref = "secret:tg")
    {
        Channel c;
        c.id = "tg-main";
        c.connector = "telegram";
        c.workspace = "ws1";
        c.config = Json::object();
        c.config["token_ref"] = token_ref;
        c.config["base_url"] = bot.base_url();
        return c;
    }

    void store(const Channel& c) { ASSERT_TRUE(app->connectors->channels().lock()->put(c)); }

    // Starts the poll task of the stored channel on a loop of its own.
    void start_poll()
    {
        loop = std::make_unique<LoopThread>();
        auto c = app->connectors->channels().lock()->get("tg-main");
        ASSERT_TRUE(c);
        boost::asio::co_spawn(loop->executor(), run_daemon(app, *c, quick()), boost::asio::detached);
    }

    // Stops the poll task and the application state, as a process exit would.
    void stop()
    {
        loop.reset();
        app.reset();
    }

    std::vector<InboundMessage> receive(connectors::InboundReceiver& rx, size_t n)
    {
        std::vector<InboundMessage> out;
        while (out.size() < n) {
            auto item = rx.recv(10s);
            if (!item)
                break;
            if (auto* ev = std::get_if<connectors::InboundEventPtr>(&*item))
                if (auto* m = (*ev)->as_message())
                    out.push_back(*m);
        }
        return out;
    }

    Json saved_state()
    {
        auto c = app->connectors->channels().lock()->get("tg-main");
        return c ? c->state : Json();
    }

    pelunox::test::TempDir dir;
    TelegramServer bot;
    std::shared_ptr<app::AppState> app;
    std::unique_ptr<LoopThread> loop;
};

TEST_F(Telegram, TokenAndBaseAddress)
{
    struct Case {
        Json token_ref;
        std::string expected;
    } cases[] = {
        {"secret:tg", kToken},
        {"secret:absent", "error: no token configured for channel 'tg-main'"},
        {"secret", "secret"},  // without the colon it is the token itself
        {"secret:", "error: no token configured for channel 'tg-main'"},  // names the empty secret
        {"secre:", "secre:"},
        {"plain-token", "plain-token"},
        {"", "error: no token configured for channel 'tg-main'"},
        {42, "error: no token configured for channel 'tg-main'"},
        {Json(), "error: no token configured for channel 'tg-main'"},
    };
    for (const auto& c : cases) {
        Channel ch = bot_channel();
        if (c.token_ref.is_null())
            ch.config.erase("token_ref");
        else
            ch.config["token_ref"] = c.token_ref;
        auto got = token(*app, ch);
        EXPECT_EQ(got ? *got : "error: " + got.error().message(), c.expected) << c.token_ref.dump();
    }

    Channel ch = bot_channel();
    EXPECT_EQ(base_url(ch), bot.base_url());
    ch.config["base_url"] = "";
    EXPECT_EQ(base_url(ch), "");
    ch.config.erase("base_url");
    EXPECT_EQ(base_url(ch), kDefaultBaseUrl);
}

TEST_F(Telegram, SendThroughTheManager)
{
    install(app);
    store(bot_channel());
    bot.push_send_reply(TelegramServer::refusal(400));
    auto outcome = [&](std::string text) {
        auto r = block_on(app->connectors->send("tg-main", "777", std::move(text)));
        return r ? *r : "error: " + r.error().message();
    };
    EXPECT_EQ(outcome("first"), R"(error: sendMessage failed: {"ok":false,"error_code":400,"description":"refused"})");
    EXPECT_EQ(outcome("second"), "delivered");
    ASSERT_EQ(bot.sent().size(), 2u);
    EXPECT_EQ(bot.sent()[1].dump(), R"({"chat_id":"777","text":"second","disable_web_page_preview":true})");
    EXPECT_EQ(bot.sent()[0]["text"], "first");
}

// The installed send lives inside the connector manager and holds the
// application weakly: a manager kept past the application answers that the
// runtime is gone, and once its last holder lets go it is freed as well.
TEST_F(Telegram, TheInstalledSendLetsTheApplicationGo)
{
    install(app);
    store(bot_channel());
    std::weak_ptr<app::AppState> app_alive = app;
    std::weak_ptr<connectors::ConnectorManager> manager_alive = app->connectors;
    auto manager = app->connectors;
    app.reset();
    EXPECT_TRUE(app_alive.expired());
    auto r = block_on(manager->send("tg-main", "777", "late"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), connectors::kTelegramUnavailable);
    EXPECT_TRUE(bot.sent().empty());
    manager.reset();
    EXPECT_TRUE(manager_alive.expired());
}

TEST_F(Telegram, SendFailuresNeverShowTheToken)
{
    // A refused connection, an address libcurl cannot use, and an empty
    // base: the texts name what failed, never the request address.
    for (std::string base : {"http://127.0.0.1:1", "", "htp://x"}) {
        Channel ch = bot_channel();
        ch.config["base_url"] = base;
        auto r = block_on(send(*app, ch, "1", "hi", 2s));
        ASSERT_FALSE(r) << base;
        EXPECT_TRUE(r.error().message().starts_with("sendMessage request failed: ")) << r.error().message();
        EXPECT_EQ(r.error().message().find("SECRET"), std::string::npos) << r.error().message();
    }
    auto r = block_on(send(*app, bot_channel("secret:none"), "1", "hi"));
    EXPECT_EQ(r.error().message(), "no token configured for channel 'tg-main'");
}

TEST_F(Telegram, PollPublishesTextMessagesAndResumesAfterRestart)
{
    ojson no_from = TelegramServer::text_update(12, 0, "no sender");
    no_from["message"].erase("from");
    ojson no_id = TelegramServer::text_update(11, 43, "no id");
    no_id["message"].erase("message_id");
    ojson sticker = {{"update_id", 9}, {"message", {{"message_id", 9}, {"sticker", ojson::object()}}}};
    ojson edited = {{"update_id", 13}, {"edited_message", {{"message_id", 5}, {"text", "x"}}}};
    bot.push_updates(TelegramServer::batch({TelegramServer::text_update(10, 42, "hello"), sticker, edited, no_from,
                                            no_id}));
    store(bot_channel());
    auto rx = app->connectors->subscribe_inbound();
    start_poll();

    auto got = receive(rx, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].channel_id, "tg-main");
    EXPECT_EQ(got[0].workspace, "ws1");
    EXPECT_EQ(got[0].peer, "42");
    EXPECT_EQ(got[0].text, "hello");
    EXPECT_EQ(got[0].platform_msg_id, "tg-main:10");
    EXPECT_EQ(got[1].peer, "");
    EXPECT_EQ(got[1].platform_msg_id, "tg-main:12");
    EXPECT_EQ(got[2].peer, "43");
    EXPECT_TRUE(got[2].platform_msg_id.starts_with("tg-main:"));
    EXPECT_GT(got[2].platform_msg_id.size(), std::string("tg-main:").size());
    EXPECT_NE(got[2].platform_msg_id, "tg-main:11");

    // The last update of the batch counts, not the highest: 10, 9, 13, 12, 11.
    ASSERT_TRUE(bot.wait_for_polls(2));
    EXPECT_EQ(bot.offsets()[0], 1);
    EXPECT_EQ(bot.offsets()[1], 12);
    EXPECT_EQ(bot.polls()[0].timeout, "30");
    EXPECT_EQ(bot.polls()[0].target.find(fmt::format("/bot{}/getUpdates?", kToken)), 0u);
    EXPECT_EQ(saved_state(), Json::parse(R"({"last_update_id":11})"));

    stop();
    open();
    size_t before = bot.polls().size();
    start_poll();
    ASSERT_TRUE(bot.wait_for_polls(before + 1));
    EXPECT_EQ(bot.polls()[before].offset, 12);
}

// The offset of the next getUpdates confirms the updates below it to the
// Bot API: it moves past an update only once its message is in the inbound
// journal on disk. While the journal cannot write (a file stands where its
// folder goes), the poll asks for the same updates again and publishes
// nothing; once it can, each message is published once and confirmed.
TEST_F(Telegram, AnUpdateIsConfirmedOnlyOnceItsMessageIsOnDisk)
{
    const fs::path queue = dir.path() / "data" / "inbound-queue";
    fs::create_directories(queue.parent_path());
    pelunox::test::write_text(queue, "not a folder");
    auto updates = [] {
        return TelegramServer::batch(
            {TelegramServer::text_update(10, 42, "first"), TelegramServer::text_update(11, 43, "second")});
    };
    bot.push_updates(updates());
    bot.push_updates(updates());
    store(bot_channel());
    auto rx = app->connectors->subscribe_inbound();
    start_poll();
    ASSERT_TRUE(bot.wait_for_polls(3));
    EXPECT_EQ(bot.offsets()[0], 1);
    EXPECT_EQ(bot.offsets()[1], 1) << "an update the journal refused is asked for again";
    EXPECT_EQ(bot.offsets()[2], 1);
    EXPECT_FALSE(rx.recv(50ms)) << "nothing published while the journal refuses";
    EXPECT_EQ(saved_state().value("last_update_id", 0), 0);

    fs::remove(queue);
    bot.push_updates(updates());
    auto got = receive(rx, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text, "first");
    EXPECT_EQ(got[1].text, "second");
    EXPECT_EQ(got[0].journal.refs.size(), 1u);
    size_t kept = 0;
    for (const auto& e : fs::directory_iterator(queue))
        kept += e.path().extension() == ".json";
    EXPECT_EQ(kept, 2u);
    ASSERT_TRUE(pelunox::test::eventually([&] {
        auto offsets = bot.offsets();
        return !offsets.empty() && offsets.back() == 12;
    }));
    EXPECT_FALSE(rx.recv(50ms)) << "each message published once";
}

TEST_F(Telegram, PollSurvivesEveryKindOfFailure)
{
    Channel ch = bot_channel();
    ch.state = Json::parse(R"({"last_update_id":"7"})");  // not an integer: start from the beginning
    store(ch);
    bot.push_updates(Reply::text(200, "<html>bad gateway</html>", "text/html"));
    bot.push_updates(TelegramServer::refusal(409));
    bot.push_updates(TelegramServer::refusal(429, 1));
    bot.push_updates(Reply::json(200, "").hang());
    bot.push_updates(TelegramServer::batch({TelegramServer::text_update(5, 42, "through")}));
    auto rx = app->connectors->subscribe_inbound();
    start_poll();

    auto got = receive(rx, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "through");
    ASSERT_TRUE(bot.wait_for_polls(6));
    // Nothing was taken before the good batch, so every poll asked from 1.
    auto offsets = bot.offsets();
    EXPECT_EQ(std::vector<int64_t>(offsets.begin(), offsets.begin() + 5), std::vector<int64_t>(5, 1));
    EXPECT_EQ(offsets[5], 6);
    EXPECT_EQ(saved_state(), Json::parse(R"({"last_update_id":5})"));
}

TEST_F(Telegram, RefusalWaitsAtLeastRetryAfter)
{
    store(bot_channel());
    bot.push_updates(TelegramServer::refusal(429, 1));
    start_poll();
    ASSERT_TRUE(bot.wait_for_polls(1));
    auto refused = std::chrono::steady_clock::now();
    ASSERT_TRUE(bot.wait_for_polls(2));
    // retry_after 1 counts 400 ms here; the back-off alone would be 20 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - refused, 350ms);
    EXPECT_EQ(saved_state(), Json());
}

TEST_F(Telegram, MissingTokenIsRetriedUntilStored)
{
    store(bot_channel("secret:later"));
    start_poll();
    EXPECT_FALSE(bot.wait_for_polls(1, 200ms));
    ASSERT_TRUE(app->secrets().lock()->set("later", "999:late"));
    ASSERT_TRUE(bot.wait_for_polls(1));
    EXPECT_EQ(bot.polls()[0].target.find("/bot999:late/getUpdates"), 0u);
}

TEST_F(Telegram, ChannelsAddedChangedAndRemovedArePolledWithoutARestart)
{
    // The shipped kind: no connector.toml written by hand.
    std::filesystem::remove_all(dir.path() / "config" / "ai" / "connectors" / "telegram");
    app.reset();
    open();
    ASSERT_TRUE(app->connectors->get_connector("telegram-api"));
    auto rx = app->connectors->subscribe_inbound();
    loop = std::make_unique<LoopThread>();
    EXPECT_EQ(start_polls(app, loop->executor(), 20ms, quick()), 0u);

    // A channel saved while the manager runs is polled.
    Channel c = bot_channel();
    c.connector = "telegram-api";
    bot.push_updates(TelegramServer::batch({TelegramServer::text_update(10, 42, "first")}));
    store(c);
    auto got = receive(rx, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "first");

    // A changed token reference gets a fresh poll that uses it.
    ASSERT_TRUE(app->secrets().lock()->set("tg2", "654321:OTHER-token"));
    c.config["token_ref"] = "secret:tg2";
    store(c);
    ASSERT_TRUE(pelunox::test::eventually(
        [&] {
            auto polls = bot.polls();
            return !polls.empty() && polls.back().target.find("/bot654321:OTHER-token/") == 0;
        },
        10s));

    // A removed channel is no longer polled.
    ASSERT_TRUE(app->connectors->channels().lock()->remove("tg-main"));
    // The poll that was waiting may still finish; after that none starts.
    ASSERT_TRUE(pelunox::test::eventually(
        [&] {
            const size_t seen = bot.polls().size();
            std::this_thread::sleep_for(quick().request_timeout + 200ms);
            return bot.polls().size() == seen;
        },
        20s));
}

}  // namespace
}  // namespace pelunox::telegram_api
