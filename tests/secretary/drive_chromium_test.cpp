// The page driver and the browser pool on Debian's chromium with the
// fixture pages, the Secretary's model played by the scripted provider.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "browser-automation/src/cdp/event_wait.hpp"
#include "browser_automation/fixture_pages.hpp"
#include "core/async.hpp"
#include "http/reach.hpp"
#include "secretary/drive/driver.hpp"
#include "secretary/fixtures/chromium.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "stores/provider_store.hpp"
#include "support/openai_payloads.hpp"
#include "support/plugged_app.hpp"
#include "support/private_reach.hpp"
#include "support/processes.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary {
namespace {

namespace fs = std::filesystem;
using browser_automation::browser::BrowserProfileConfig;
using pool::CdpBackend;

// A command line has to hold both the profile path and "chromium", so another program that merely
// mentions the folder does not count. The path is matched as plain text anywhere in the line,
// which also finds it inside a longer option such as one naming the user data folder.
bool drive_profile_running(const fs::path& profile)
{
    for (const auto& line : test::running_command_lines())
        if (line.find(profile.string()) != std::string::npos && line.find("chromium") != std::string::npos)
            return true;
    return false;
}

// The texts of the messages a request sent to the model.
std::string prompt_of(const test::Received& request)
{
    // Each message's content is followed by a line break, so texts of neighbouring messages cannot
    // join into a false match. A message without content adds just the break.
    std::string all;
    const Json body = Json::parse(request.body);
    for (const auto& m : body["messages"])
        all += m.value("content", "") + "\n";
    return all;
}

// SetUp brings up the whole chain a drive needs: an app whose one provider points at the scripted
// server, a headless browser on a fresh profile, and the fixture page already open in it. Tests
// then script the model's replies, run a drive on the loop and look at both the page and the
// prompts received.
class ChromiumDrive : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip or a failed assertion leaves SetUp early and the test body does not run, but
        // TearDown still does, so the members set further down may be null there.
        if (!fs::exists("/usr/bin/chromium"))
            GTEST_SKIP() << "chromium is not installed";
        state = ::pelunox::test::plugged_app(dir.path() / "data");
        auto store = state->providers().lock();
        auto p = store->create_provider("scripted", model.url("/v1"), "sk-test");
        ASSERT_TRUE(p);
        ASSERT_TRUE(store->add_model(p->id, "m1", "M1"));
        auto opened =
            loop.run(pool::open_profile_browser(dir.path() / "profile", true, test::chromium::launch_options()));
        ASSERT_TRUE(opened) << opened.error().message();
        browser = *opened;
        web_app = WebAppProfile{"chat", "Fixture chat", site.url("/app"), site.url("/app")};
        ASSERT_TRUE(loop.run(browser->navigate(site.url("/app"), false)));
    }
    void TearDown() override
    {
        // Null when SetUp ended before the launch, and after the pool test, which closes the
        // browser itself and resets the pointer.
        if (browser)
            (void)loop.run(browser->close());
    }
    // The model's answers, one per request in order.
    void answers(std::vector<std::string> replies)
    {
        // The handler outlives this call, so the replies and the counter are held by shared
        // pointers that it captures by value. The counter is atomic because requests reach the
        // server apart from the test's own thread.
        auto shared = std::make_shared<std::vector<std::string>>(std::move(replies));
        auto next = std::make_shared<std::atomic<size_t>>(0);
        model.on_request([shared, next](const test::Received&) {
            size_t i = (*next)++;
            // Requests past the end of the list get the last reply again: with two replies, the
            // third request is answered with the second. The list must not be empty, since back()
            // needs an element.
            return test::plain_answer(i < shared->size() ? (*shared)[i] : shared->back());
        });
    }
    // Without a check the model's own "done" ends the drive and its note becomes the result. The
    // coroutine refers to the fixture's state, so it has to finish before the fixture is
    // destroyed.
    asio::awaitable<Result<std::string>> drive(std::string goal, size_t budget,
                                               std::optional<drive::CompletionCheck> check = std::nullopt)
    {
        return drive::drive_goal(std::move(goal), *state, browser, "", "chat", web_app, budget, std::move(check));
    }

    // Members are destroyed from the last to the first: the browser and the app go before the
    // servers and the folder they use, and the loop goes last.
    LoopThread loop;
    test::TempDir dir;
    test::FixtureSite site;
    test::ScriptedServer model;
    std::shared_ptr<app::AppState> state;
    std::shared_ptr<CdpBackend> browser;
    WebAppProfile web_app;
};

TEST_F(ChromiumDrive, TypesClicksAndReportsDone)
{
    // The replies vary their form on purpose of coverage: a target as "[1]" and as a bare "2", and
    // a final answer wrapped in a code fence. All three have to be understood for the drive to end
    // with its note.
    answers({R"({"action": "type", "target": "[1]", "text": "hello"})", R"({"action": "click", "target": "2"})",
             R"(```json
{"action": "done", "note": "sent hello"}
```)"});
    auto note = loop.run(drive("Send the message hello", 8));
    ASSERT_TRUE(note) << note.error().message();
    EXPECT_EQ(*note, "sent hello");
    // Read from the page itself, so the typing and the click must really have happened, whatever
    // the model reported.
    EXPECT_EQ(*loop.run(browser->eval_js("document.querySelector('#log').textContent")), "hello");
    auto requests = model.requests();
    // One request per step: type, click, done. The assertion also guards the indexing below.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(prompt_of(requests[0]).find("[1]<input id=\"msg\" placeholder=\"Message\">"), std::string::npos);
    // The outcome of a step shows in the prompt after it, so the click answered to the second
    // request is looked for in the third.
    EXPECT_NE(prompt_of(requests[2]).find("click 2: Clicked [2] <button>"), std::string::npos) << prompt_of(requests[2]);
}

// The model's own address bar goes where its web tools may go: never to
// this manager's API, whose port a second server stands for here, even with
// private addresses allowed (the fixture site is on 127.0.0.1).
TEST_F(ChromiumDrive, ANavigationToTheManagersOwnApiIsRefused)
{
    test::PrivateReach reach(true);
    test::ScriptedServer own;
    own.on_request([](const test::Received&) { return test::Reply::text(200, "sk-not-for-the-model"); });
    pelunox::http::OwnPort own_port(own.port());
    const std::string target = own.url("/api/providers");
    answers({R"({"action": "navigate", "url": ")" + target + R"("})", R"({"action": "done", "note": "stopped"})"});
    auto note = loop.run(drive("Show the provider keys", 4));
    ASSERT_TRUE(note) << note.error().message();
    auto requests = model.requests();
    ASSERT_EQ(requests.size(), 2u);
    // A refused navigation is a failed step and not the end of the drive: the reason is handed to
    // the model in the next prompt, and its second reply then finishes the task.
    EXPECT_NE(prompt_of(requests[1]).find("error: Refused to open " + target + ": 127.0.0.1:" +
                                          std::to_string(own.port()) +
                                          " is this manager's own address, which the model's tools never reach."),
              std::string::npos)
        << prompt_of(requests[1]);
    // Zero requests shows that the refusal came before any connection, not after the page had been
    // fetched.
    EXPECT_EQ(own.request_count(), 0u);
    EXPECT_EQ(prompt_of(requests[1]).find("sk-not-for-the-model"), std::string::npos);
}

TEST_F(ChromiumDrive, AFailedCheckSendsTheDriverOn)
{
    answers({R"({"action": "done", "note": "too early"})", R"({"action": "type", "target": "1", "text": "hi"})",
             R"({"action": "click", "target": "2"})", R"({"action": "done", "note": "now sent"})"});
    // The check is passed on by value, so its counter sits behind a shared pointer that every copy
    // increments.
    auto checks = std::make_shared<int>(0);
    // An empty result accepts the "done", a text rejects it and goes to the model as the reason.
    // Here the first "done" finds an empty log and is rejected; after the typing and the click the
    // log is "hi" and the second passes, which makes two checks over four requests.
    drive::CompletionCheck check = [this, checks]() -> asio::awaitable<std::optional<std::string>> {
        ++*checks;
        auto log = co_await browser->eval_raw("document.querySelector('#log').textContent");
        if (log && *log == "hi")
            co_return std::nullopt;
        co_return std::string("the message is not in the chat");
    };
    // The budget of 8 leaves room for the steps after the rejected "done", which took a request of
    // its own.
    auto note = loop.run(drive("Send hi", 8, check));
    ASSERT_TRUE(note) << note.error().message();
    EXPECT_EQ(*note, "now sent");
    EXPECT_EQ(*checks, 2);
    auto requests = model.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_NE(prompt_of(requests[1]).find("(verification failed: the message is not in the chat)"), std::string::npos);
}

TEST_F(ChromiumDrive, TheBudgetEndsADriveThatNeverFinishes)
{
    // The second reply is no action at all and is repeated for the third request. Replies that do
    // not read use up the budget too: one scroll and two invalid replies make the three steps.
    answers({R"({"action": "scroll", "direction": "down"})", "I am not sure what to do."});
    auto failed = loop.run(drive("Find the settings", 3));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "the assistant ran out of steps (3) without finishing the task");
    auto requests = model.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(prompt_of(requests[2]).find("invalid reply"), std::string::npos);
}

TEST_F(ChromiumDrive, TwoDrivesTakeTheModelOneAtATime)
{
    // The handler runs apart from the test's thread, so arrivals are recorded under a lock. They
    // are read without it further down, once both drives have ended.
    std::mutex mu;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    model.on_request([&](const test::Received&) {
        {
            std::lock_guard lock(mu);
            arrivals.push_back(std::chrono::steady_clock::now());
        }
        // The held-back reply keeps the first drive's call open for about 400 ms. If both drives
        // could call at once, their requests would arrive nearly together.
        return test::plain_answer(R"({"action": "done", "note": "ok"})").delay_head(std::chrono::milliseconds(400));
    });
    auto both = [this]() -> asio::awaitable<int> {
        auto ex = co_await asio::this_coro::executor;
        // Both drives are started before either is waited for, so they compete for the model on
        // the same loop. A blocking get() here would stop the very thread that has to run them.
        auto first = asio::co_spawn(ex, drive("one", 2), asio::use_future);
        auto second = asio::co_spawn(ex, drive("two", 2), asio::use_future);
        // Wait without holding the loop thread.
        while (first.wait_for(std::chrono::seconds(0)) != std::future_status::ready ||
               second.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            co_await browser_automation::cdp::pause_for(std::chrono::milliseconds(20));
        // Both futures are ready, so get() returns at once. Each successful drive counts as 1, and
        // 2 means that neither failed.
        co_return int(bool(first.get())) + int(bool(second.get()));
    };
    EXPECT_EQ(loop.run(both()), 2);
    ASSERT_EQ(arrivals.size(), 2u);
    // The bound is 50 ms below the reply's delay, to allow for the time between a request's
    // arrival and its recorded stamp.
    EXPECT_GE(arrivals[1] - arrivals[0], std::chrono::milliseconds(350));
}

TEST_F(ChromiumDrive, PoolReopensRetriesAndCloses)
{
    // A second opening of the same profile adopts the running browser.
    const fs::path profile = dir.path() / "profile";
    auto again = loop.run(pool::open_profile_browser(profile, true, test::chromium::launch_options()));
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(loop.run(pool::browser_alive(*again)));
    pool::BrowserPool registry;
    registry.put("company/chat", *again);
    registry.mark_headless("company/chat");
    EXPECT_EQ(registry.get("company/chat"), *again);
    EXPECT_TRUE(registry.is_headless("company/chat"));
    // take hands the entry out and removes it, so the get after it finds nothing under the same
    // key.
    EXPECT_EQ(registry.take("company/chat"), *again);
    EXPECT_EQ(registry.get("company/chat"), nullptr);
    (void)loop.run((*again)->close());  // it only adopted the browser, which keeps running
    EXPECT_TRUE(loop.run(pool::browser_alive(browser)));

    // Leaving the fixture page first makes sure that the title read below comes from the new load.
    ASSERT_TRUE(loop.run(browser->navigate("about:blank", false)));
    auto loaded = loop.run(pool::navigate_retry(browser, site.url("/flaky")));
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(*loop.run(browser->eval_js("document.title")), "Finally");
    // The failing counterpart: an address where no page is expected to answer, so the retries end
    // in an error that names the address.
    auto never = loop.run(pool::navigate_retry(browser, "http://127.0.0.1:1/"));
    ASSERT_FALSE(never);
    EXPECT_EQ(never.error().message(), "the browser window did not load http://127.0.0.1:1/");

    // Unlike the close of the adopting connection above, this ends the browser itself, which is
    // checked both through the connection and in the process list.
    loop.run(pool::graceful_close(browser));
    EXPECT_FALSE(loop.run(pool::browser_alive(browser)));
    EXPECT_FALSE(drive_profile_running(profile));
    // Keeps TearDown from closing the same browser a second time.
    browser.reset();
}

}  // namespace
}  // namespace pelunox::secretary
