// The browser session on Debian's chromium, headless, with pages from the
// fixture server on 127.0.0.1: start, navigation, the numbered snapshot,
// clicks and typing on its elements, screenshots, tabs, re-attaching to a
// running browser and stopping.
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "browser-automation/src/browser/session.hpp"
#include "browser-automation/src/cdp/launcher.hpp"
#include "core/async.hpp"
#include "fixture_pages.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::browser_automation::browser {
namespace {

namespace fs = std::filesystem;

BrowserProfileConfig chromium_profile(const fs::path& dir)
{
    BrowserProfileConfig profile;
    profile.user_data_dir = dir.string();
    profile.launch_timeout_secs = 60;
    return profile;
}

// The value of an expression in the active page.
Json page_value(LoopThread& loop, BrowserSession& session, const std::string& expression)
{
    auto reply = loop.run(session.evaluate(expression, true, false));
    if (!reply || !reply->contains("result"))
        return Json("<no value>");
    return (*reply)["result"].value("value", Json());
}

// The number the snapshot gave the first element whose line holds `needle`.
std::optional<size_t> number_of(const dom::SerializedDomState& state, const std::string& needle)
{
    for (const auto& [n, element] : state.selector_map) {
        std::string line = "<" + element.tag;
        for (const auto& [k, v] : element.attributes.items())
            line += " " + k + "=" + v.dump();
        if (line.find(needle) != std::string::npos)
            return n;
    }
    return std::nullopt;
}

class ChromiumSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists("/usr/bin/chromium"))
            GTEST_SKIP() << "chromium is not installed";
    }
    LoopThread loop;
    test::TempDir dir;
    test::FixtureSite site;
};

TEST_F(ChromiumSession, DrivesAPageFromStartToStop)
{
    const fs::path profile = dir.path() / "profile";
    auto session = BrowserSession::create(chromium_profile(profile));
    auto started = loop.run(session->start());
    ASSERT_TRUE(started) << started.error().text();
    auto tabs = loop.run(session->list_tabs());
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(loop.run(session->active_target()), tabs[0].target_id);
    EXPECT_TRUE(loop.run(session->session_ids()).contains(tabs[0].target_id));

    auto loaded = loop.run(session->navigate(site.url("/form")));
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(page_value(loop, *session, "document.title"), "Fixture form");
    // The tab list names the page by its title, not by its address.
    tabs = loop.run(session->list_tabs());
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(tabs[0].title, "Fixture form");
    EXPECT_EQ(tabs[0].url, site.url("/form"));

    auto summary = loop.run(session->get_browser_state_summary(true, std::nullopt));
    ASSERT_TRUE(summary) << summary.error().text();
    const auto& text = summary->dom_state.llm_representation;
    EXPECT_NE(text.find("[1]<button id=\"go\">Press me />"), std::string::npos) << text;
    EXPECT_NE(text.find("Orders"), std::string::npos) << text;
    EXPECT_EQ(text.find("Hidden"), std::string::npos) << text;
    EXPECT_EQ(summary->title, "Fixture form");
    ASSERT_TRUE(summary->page_info);
    EXPECT_GT(summary->page_info->viewport_width, 0);
    ASSERT_TRUE(summary->screenshot);
    auto png = cdp::decode_base64(*summary->screenshot);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

    auto button = number_of(summary->dom_state, "id=\"go\"");
    auto field = number_of(summary->dom_state, "id=\"name\"");
    ASSERT_TRUE(button && field) << text;
    // Typing first: the numbers of the snapshot still hold for the click.
    auto typed = loop.run(session->type_into(*field, "Ada"));
    ASSERT_TRUE(typed) << typed.error().text();
    auto typed_more = loop.run(session->type_into(ElementTarget(std::string("#name")), " L."));
    ASSERT_TRUE(typed_more) << typed_more.error().text();
    EXPECT_EQ(page_value(loop, *session, "document.querySelector('#name').value"), "Ada L.");
    auto clicked = loop.run(session->click_element(*button));
    ASSERT_TRUE(clicked) << clicked.error().text();
    EXPECT_EQ(*clicked, "button");
    EXPECT_EQ(page_value(loop, *session, "document.body.dataset.clicked"), "yes");
    EXPECT_FALSE(loop.run(session->cached_summary()));  // the click made the snapshot stale

    // A number the snapshot never gave, and a selector matching nothing.
    auto missing = loop.run(session->click_element(size_t(999)));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "no element [999] in the latest snapshot");
    auto nothing = loop.run(session->click_element(ElementTarget(std::string("#nope"))));
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().text(), "no element matches #nope");
    // After a navigation the old numbers are refused rather than misused.
    ASSERT_TRUE(loop.run(session->navigate(site.url("/form"))));
    auto stale = loop.run(session->click_element(*button));
    ASSERT_FALSE(stale);
    EXPECT_NE(stale.error().text().find("take a new snapshot"), std::string::npos) << stale.error().text();

    // A tap arrives as touch input.
    auto pad = page_value(loop, *session, "(() => { const r = document.querySelector('#pad').getBoundingClientRect(); "
                                          "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
    ASSERT_TRUE(pad.is_array()) << pad;
    auto tapped = loop.run(session->touch_click_coordinate(pad[0].get<int32_t>(), pad[1].get<int32_t>()));
    ASSERT_TRUE(tapped) << tapped.error().text();
    EXPECT_EQ(page_value(loop, *session, "document.body.dataset.touched"), "touch");

    auto shot = loop.run(session->take_screenshot());
    ASSERT_TRUE(shot) << shot.error().text();
    EXPECT_EQ(shot->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

    auto tab = loop.run(session->create_tab(site.url("/form")));
    ASSERT_TRUE(tab) << tab.error().text();
    EXPECT_EQ(loop.run(session->active_target()), *tab);
    EXPECT_EQ(loop.run(session->list_tabs()).size(), 2u);
    ASSERT_TRUE(loop.run(session->close_tab(*tab)));
    EXPECT_EQ(loop.run(session->list_tabs()).size(), 1u);
    EXPECT_EQ(loop.run(session->active_target()), tabs[0].target_id);

    // Many events later the listener still follows the browser: a tab
    // opened behind the session's back shows up in its list.
    auto flood = loop.run(session->evaluate(
        "Promise.all(Array.from({length: 400}, (_, i) => fetch('/fetch/' + i).then(r => r.text()))).then(a => a.length)",
        true, true));
    ASSERT_TRUE(flood) << flood.error().text();
    auto client = session->cdp();
    ASSERT_TRUE(client);
    Json create = Json::object();
    create["url"] = site.url("/form");
    auto behind = loop.run(browser_command(client, "Target.createTarget", create));
    ASSERT_TRUE(behind) << behind.error().text();
    const std::string behind_id = behind->result->at("targetId").get<std::string>();
    bool seen = false;
    for (int i = 0; i < 500 && !seen; ++i) {
        for (const auto& t : loop.run(session->list_tabs()))
            seen = seen || t.target_id == behind_id;
        if (!seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(seen);

    loop.run(session->stop());
    EXPECT_EQ(session->cdp(), nullptr);
    EXPECT_TRUE(test::processes_gone({profile.string(), "chromium"}));

    // Stop, then start again on the same session: a fresh browser whose
    // page answers (no protocol session of the old browser is reused).
    auto again = loop.run(session->start());
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(page_value(loop, *session, "1 + 1"), 2);
    loop.run(session->stop());
    EXPECT_TRUE(test::processes_gone({profile.string(), "chromium"}));
}

TEST_F(ChromiumSession, AClickWhosePressIsAnsweredLateStillReleasesTheButton)
{
    auto session = BrowserSession::create(chromium_profile(dir.path() / "profile"));
    ASSERT_TRUE(loop.run(session->start()));
    ASSERT_TRUE(loop.run(session->navigate(site.url("/form"))));
    // The page holds its mousedown past the press's time limit (3 s).
    auto armed = loop.run(
        session->evaluate("window.log = []; document.addEventListener('mousedown', () => { const t = Date.now(); "
                          "while (Date.now() - t < 3500) {} log.push('down'); }); "
                          "document.addEventListener('mouseup', () => log.push('up')); true",
                          true, false));
    ASSERT_TRUE(armed) << armed.error().text();
    auto clicked = loop.run(session->click_coordinate(5, 5));
    EXPECT_FALSE(clicked);  // the press got no answer in time
    EXPECT_EQ(page_value(loop, *session, "window.log"), Json::array({"down", "up"}));
    loop.run(session->stop());
}

TEST_F(ChromiumSession, AttachesToARunningBrowserAndLeavesItRunning)
{
    const fs::path profile = dir.path() / "profile";
    auto first = BrowserSession::create(chromium_profile(profile));
    auto started = loop.run(first->start());
    ASSERT_TRUE(started) << started.error().text();

    auto handle = cdp::try_attach_running(profile);
    ASSERT_TRUE(handle);
    auto second = BrowserSession::create(chromium_profile(profile));
    auto attached = loop.run(second->attach_running(std::move(*handle)));
    ASSERT_TRUE(attached) << attached.error().text();
    ASSERT_TRUE(loop.run(second->navigate(site.url("/form"))));
    EXPECT_EQ(page_value(loop, *second, "document.title"), "Fixture form");
    loop.run(second->stop());
    EXPECT_EQ(second->cdp(), nullptr);

    // The browser outlives the session that only adopted it.
    EXPECT_TRUE(test::process_running({profile.string(), "chromium"}));
    EXPECT_EQ(page_value(loop, *first, "2 * 21"), 42);
    loop.run(first->stop());
    EXPECT_TRUE(test::processes_gone({profile.string(), "chromium"}));
}

}  // namespace
}  // namespace pelunox::browser_automation::browser
