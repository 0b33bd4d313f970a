// The DevTools engine on Debian's chromium with the fixture pages: the
// engine operations, raw evaluation, cookies, both ways of uploading a
// file, and clearing the lock of a profile whose browser was killed or is
// still running.
#include "browser-automation/src/backend/cdp_backend.hpp"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "browser-automation/src/cdp/launcher.hpp"
#include "browser-automation/src/cdp/port_file.hpp"
#include "browser-automation/src/cdp/stale_profile.hpp"
#include "core/async.hpp"
#include "fixture_pages.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::browser_automation::backend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

browser::BrowserProfileConfig chromium_profile(const fs::path& dir)
{
    browser::BrowserProfileConfig profile;
    profile.user_data_dir = dir.string();
    profile.launch_timeout_secs = 60;
    return profile;
}

class ChromiumBackend : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists("/usr/bin/chromium"))
            GTEST_SKIP() << "chromium is not installed";
        session = browser::BrowserSession::create(chromium_profile(dir.path() / "profile"));
        auto started = loop.run(session->start());
        ASSERT_TRUE(started) << started.error().text();
        engine = std::make_shared<CdpBackend>(session);
    }
    void TearDown() override
    {
        if (session)
            loop.run(session->stop());
    }
    LoopThread loop;
    test::TempDir dir;
    test::FixtureSite site;
    std::shared_ptr<browser::BrowserSession> session;
    std::shared_ptr<CdpBackend> engine;
};

TEST_F(ChromiumBackend, EngineOperations)
{
    auto went = loop.run(engine->navigate(site.url("/form"), false));
    ASSERT_TRUE(went) << went.error().message();
    EXPECT_EQ(*went, "Navigated to " + site.url("/form"));
    EXPECT_EQ(engine->current_url(), site.url("/form"));

    auto text = loop.run(engine->snapshot());
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_NE(text->find("[1]<button id=\"go\">Press me />"), std::string::npos) << *text;
    // Every way of writing the element number reaches the same button.
    for (const char* target : {"1", "[1]", "@1"}) {
        auto clicked = loop.run(engine->click(target));
        ASSERT_TRUE(clicked) << target << ": " << clicked.error().message();
        EXPECT_EQ(*clicked, "Clicked [1] <button>");
    }
    auto by_css = loop.run(engine->click("#go"));
    ASSERT_TRUE(by_css) << by_css.error().message();
    EXPECT_EQ(*by_css, "Clicked #go <button>");
    EXPECT_EQ(*loop.run(engine->eval_js("document.body.dataset.clicked")), "yes");
    EXPECT_EQ(*loop.run(engine->eval_js("({a: [1, 2]})")), R"({"a":[1,2]})");

    auto shot = loop.run(engine->screenshot(std::nullopt));
    ASSERT_TRUE(shot);
    auto png = cdp::decode_base64(*shot);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->substr(0, 4), "\x89PNG");
    const std::string file = (dir.path() / "shot.png").string();
    EXPECT_EQ(*loop.run(engine->screenshot(file)), "Screenshot saved to " + file);
    EXPECT_GT(fs::file_size(file), 8u);

    auto lacking = loop.run(engine->back());
    ASSERT_FALSE(lacking);
    EXPECT_EQ(lacking.error().message(), "back is not available in the DevTools browser engine");
    EXPECT_FALSE(engine->capabilities().multi_tab);
    EXPECT_TRUE(engine->capabilities().screenshots);

    auto closed = loop.run(engine->close());
    ASSERT_TRUE(closed);
    EXPECT_EQ(session->cdp(), nullptr);
    auto after = loop.run(engine->snapshot());
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message(), "Browser is not connected");
}

TEST_F(ChromiumBackend, RawEvaluationAndCookies)
{
    ASSERT_TRUE(loop.run(engine->navigate(site.url("/form"), false)));
    auto value = loop.run(engine->eval_raw("JSON.stringify({x: 1})"));
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, Json("{\"x\":1}"));  // a JSON text stays a string
    auto promised = loop.run(engine->eval_raw("new Promise(r => setTimeout(() => r(7), 10))"));
    ASSERT_TRUE(promised);
    EXPECT_EQ(*promised, 7);
    EXPECT_TRUE(loop.run(engine->eval_raw("undefined"))->is_null());

    auto cookies = loop.run(engine->all_cookies());
    bool found = false;
    for (const auto& cookie : cookies)
        found = found || (cookie.value("name", "") == "fixture" && cookie.value("value", "") == "chocolate");
    EXPECT_TRUE(found);

    ASSERT_TRUE(loop.run(engine->mask_headless_ua()));
    auto agent = loop.run(engine->eval_raw("navigator.userAgent"));
    ASSERT_TRUE(agent && agent->is_string());
    EXPECT_EQ(agent->get<std::string>().find("Headless"), std::string::npos) << *agent;
}

TEST_F(ChromiumBackend, UploadsReachTheServer)
{
    const fs::path file = dir.path() / "report.txt";
    {
        std::ofstream out(file);
        out << "quarterly-figures-1234";
    }
    // Sends the form and waits until the server has the file and the page
    // shows the server's answer: a navigation started earlier would race
    // the form's own, and the page read next could be either.
    auto submit = [&] {
        const size_t before = site.uploads().size();
        auto sent = loop.run(engine->eval_raw("document.querySelector('#upload').submit(); true"));
        ASSERT_TRUE(sent);
        ASSERT_TRUE(test::eventually([&] { return site.uploads().size() > before; }, 60s));
        ASSERT_TRUE(test::eventually(
            [&] {
                auto title = loop.run(engine->eval_raw("document.title"));
                return title && *title == Json("Uploaded");
            },
            60s));
    };

    ASSERT_TRUE(loop.run(engine->navigate(site.url("/form"), false)));
    auto missing = loop.run(engine->upload_file_by_selector("#nope", file.string()));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "file input not found for selector '#nope'");
    auto by_selector = loop.run(engine->upload_file_by_selector("#file", file.string()));
    ASSERT_TRUE(by_selector) << by_selector.error().message();
    submit();
    ASSERT_EQ(site.uploads().size(), 1u);
    EXPECT_NE(site.uploads()[0].find("quarterly-figures-1234"), std::string::npos);

    ASSERT_TRUE(loop.run(engine->navigate(site.url("/form"), false)));
    // The answer page may still be the one shown when the navigation returns.
    ASSERT_TRUE(test::eventually(
        [&] {
            auto form = loop.run(engine->eval_raw("document.querySelector('#file') !== null"));
            return form && *form == Json(true);
        },
        60s));
    auto summary = loop.run(session->get_browser_state_summary(false, std::nullopt));
    ASSERT_TRUE(summary);
    const dom::DomElement* input = nullptr;
    for (const auto& [n, element] : summary->dom_state.selector_map)
        if (element.attributes.value("id", "") == "file")
            input = &element;
    ASSERT_TRUE(input) << summary->dom_state.llm_representation;
    auto by_chooser = loop.run(engine->upload_file_via_chooser(file.string(), input->x, input->y));
    ASSERT_TRUE(by_chooser) << by_chooser.error().message();
    submit();
    ASSERT_EQ(site.uploads().size(), 2u);
    EXPECT_NE(site.uploads()[1].find("quarterly-figures-1234"), std::string::npos);

    // A click that opens no chooser.
    auto no_chooser = loop.run(engine->upload_file_via_chooser(file.string(), 1, 1));
    ASSERT_FALSE(no_chooser);
    EXPECT_EQ(no_chooser.error().message(), "the file chooser did not open within 15s");
}

TEST(StaleProfile, ClearsAKilledBrowsersLocksAndClosesALiveOne)
{
    if (!fs::exists("/usr/bin/chromium"))
        GTEST_SKIP() << "chromium is not installed";
    LoopThread loop;
    test::TempDir dir;
    const fs::path profile = dir.path() / "profile";
    auto config = browser::launch_config_for(chromium_profile(profile));

    // Killed: its lock files stay behind until the cleanup removes them.
    auto killed = loop.run(cdp::launch_chrome(config));
    ASSERT_TRUE(killed) << killed.error().text();
    killed->kill_tree();
    ASSERT_TRUE(fs::is_symlink(profile / "SingletonLock"));
    EXPECT_TRUE(loop.run(cdp::clear_stale_profile_lock(profile)));
    EXPECT_FALSE(fs::is_symlink(profile / "SingletonLock"));
    EXPECT_FALSE(fs::exists(profile / cdp::kPortFileName));

    // Running: it is asked to close over its port, and a new browser can
    // then start on the profile.
    auto running = loop.run(cdp::launch_chrome(config));
    ASSERT_TRUE(running) << running.error().text();
    EXPECT_TRUE(loop.run(cdp::clear_stale_profile_lock(profile)));
    EXPECT_FALSE(fs::is_symlink(profile / "SingletonLock"));
    EXPECT_FALSE(cdp::try_attach_running(profile));
    running->kill_tree();
    auto next = loop.run(cdp::launch_chrome(config));
    ASSERT_TRUE(next) << next.error().text();
    next->kill_tree();
}

}  // namespace
}  // namespace pelunox::browser_automation::backend
