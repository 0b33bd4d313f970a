// A learning run's store path over a real application state and the fake
// addon store on 127.0.0.1: the lookup (an installed store skill first,
// then the catalogue, where only an official item is installed), and the
// store tail with its states, todos, messages and the stops before and
// after "ready". The background session at the tail's end opens Debian's
// headless chromium, closed again by each test.

#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>

#include "addonstore/webapp_store.hpp"
#include "api/chat_fixture.hpp"
#include "core/async.hpp"
#include "packs/zip_writer.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/fixtures/chromium.hpp"
#include "secretary/pipeline/run/state.hpp"
#include "secretary/pipeline/run/store_tail.hpp"
#include "secretary/pipeline/session/messages.hpp"
#include "secretary/pipeline/session/session.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "skills/skill_manager.hpp"
#include "support/fake_addon_store.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary::pipeline::run {
namespace {

namespace fs = std::filesystem;

const std::string kManual =
    "---\nname: acme-web\ndescription: Acme chat skill\nversion: 2.1.0\nenv: none\n---\n"
    "# Acme\n\n### send_message\nOpen the chat, type the text, press Enter.\n";

// The manual becomes SKILL.md at the root of the archive, with no folder around it; the lookup
// test later finds it as `acme-web/SKILL.md`, so the folder comes from the skill's name.
std::string skill_zip(const std::string& manual)
{
    packs::ZipWriter zip;
    (void)zip.add_file("SKILL.md", manual);
    return *zip.finish();
}

// `official` is the one property the lookup test varies for `acme-web`: false gets a refusal, true
// an installation. Callers wrap the item in a `skills` array, the shape the catalogue is served
// in.
Json catalogue_item(const std::string& name, bool official)
{
    return Json{{"name", name}, {"type", "skill"}, {"description", "Acme chat"}, {"version", "2.1.0"},
                {"isOfficial", official}};
}

// Gives a void coroutine a result, true once the work has ended; an exception from the work passes
// through to whoever awaits this. `work` is taken by value so that it lives in this coroutine's
// frame until it is done.
boost::asio::awaitable<bool> finished(boost::asio::awaitable<void> work)
{
    co_await std::move(work);
    co_return true;
}

class StoreRun : public ::testing::Test {
protected:
    // The recorder goes in before the session is created, so it also sees set-up events; the lists
    // are therefore cleared at the end.
    void SetUp() override
    {
        test::chromium::use_for_the_pool(*api.app);
        api.app->events.set_recorder([this](std::string_view target, std::string_view type, const Json& data) {
            std::lock_guard lock(mu);
            if (type == "todo.updated") {
                std::vector<std::string> statuses;
                for (const auto& t : data["todos"])
                    statuses.push_back(t["status"]);
                todo_lists.push_back(statuses);
                contents.clear();
                for (const auto& t : data["todos"])
                    contents.push_back(t["content"]);
                if (stop_at_report && statuses.back() == "in_progress")
                    flag->store(true);
            }
            // Counts the idle events of this run's session only; events for other targets are
            // ignored.
            if (type == "session.idle" && target == sid)
                ++idles;
        });
        WebApp app = WebApp::make("acme", "Acme Chat", "http://127.0.0.1:1/", "protected", "user");
        app.status = "connected";
        app.usage = "work";
        app.kind = "messenger";
        // The action's name must equal the `### send_message` heading in `kManual`, because the
        // recipe is taken from the section under that heading.
        app.actions.push_back({.name = "send_message", .title = "Send", .description = "Send a text"});
        ASSERT_TRUE(secretary::manager_of(*api.app)->save_webapp_for("default", app));
        auto made = session::create_pipeline_session(api.state, std::nullopt, "acme", "en");
        ASSERT_TRUE(made);
        session = *made;
        sid = made->session_id;
        std::lock_guard lock(mu);
        // Drops whatever set-up published, so that tests can compare the whole sequence of lists
        // from the tail's first one on.
        todo_lists.clear();
    }
    // The tail's browser lives on this loop until the test closes it.
    void tail(const WebApp& app, const addonstore::WebappSkillMatch& match)
    {
        // Blocks until the tail has ended, so the caller can read the results straight away.
        // `flag` is a shared pointer: a store made by the recorder during the run is seen by the
        // run itself.
        loop.run(finished(run_store_tail(api.state, "acme", app, session, "en", match, flag)));
    }
    // Runs while `loop` and `api` still exist, since members are destroyed only after TearDown.
    void TearDown() override { loop.run(secretary::manager_of(*api.app)->shutdown_for_reset()); }

    // Returns a snapshot by value; call it again to see later changes. The app must exist, as the
    // result is dereferenced unchecked.
    WebApp stored() { return *secretary::manager_of(*api.app)->webapp_for("default", "acme"); }
    std::vector<std::string> posted()
    {
        std::vector<std::string> out;
        for (const auto& m : api.app->sessions().lock()->get_messages(sid))
            if (m.role == "assistant")
                out.push_back(m.content);
        return out;
    }
    // Reads the stored app anew for each call. An empty result means that no store skill can be
    // used and local learning has to follow.
    std::optional<addonstore::WebappSkillMatch> lookup()
    {
        return loop.run(store_lookup(api.state, "default", stored(), sid, "en"));
    }

    LoopThread loop;
    test::FakeAddonStore store;
    // The member order matters: `url` needs the address of `store`, and `api` comes after it so
    // that the application is built with the variable already set.
    test::ScopedEnv url{"PELUNOX_STORE_URL", store.base()};
    test::ChatApi api;
    session::PipelineSession session;
    std::string sid;
    chat::CancelFlag flag = std::make_shared<std::atomic<bool>>(false);
    bool stop_at_report = false;
    std::mutex mu;
    std::vector<std::vector<std::string>> todo_lists;
    std::vector<std::string> contents;
    int idles = 0;
};

TEST_F(StoreRun, LookupInstallsOnlyAnOfficialItemAndThenFindsItInstalled)
{
    store.add_item("acme-web", "skill", skill_zip(kManual));
    store.set_catalogue(Json{{"skills", Json::array({catalogue_item("acme-web", false)})}}.dump());
    EXPECT_FALSE(lookup());
    // The community item is refused before anything is downloaded, not discarded afterwards.
    EXPECT_TRUE(store.requests_to("/acme-web/download").empty());
    const auto skills_dir = api.app->skills_for_company("default").dir();
    EXPECT_FALSE(fs::exists(skills_dir / "acme-web"));

    // A failed installation falls back to local learning and leaves nothing.
    store.add_item("acme-bare", "skill", skill_zip("no front matter, no manual"));
    fs::create_directories(skills_dir);
    store.set_catalogue(Json{{"skills", Json::array({catalogue_item("acme-bare", true)})}}.dump());
    // An installed skill that has nothing to do with the app: the lookup must pass over it and
    // still go to the catalogue.
    test::write_text(skills_dir / "unrelated/SKILL.md", "---\nname: unrelated\ndescription: x\n---\n");
    api.app->skills_for_company("default").reload();
    // Takes the place of the archive added above, so the installation fails on the zip itself, as
    // the third message shows.
    store.reply_at("/acme-bare/download", test::Reply::text(200, "not a zip"));
    EXPECT_FALSE(lookup());
    EXPECT_FALSE(fs::exists(skills_dir / "acme-bare"));

    store.set_catalogue(Json{{"skills", Json::array({catalogue_item("acme-web", true)})}}.dump());
    auto match = lookup();
    ASSERT_TRUE(match);
    EXPECT_EQ(match->name, "acme-web");
    EXPECT_TRUE(match->official);
    EXPECT_TRUE(fs::is_regular_file(skills_dir / "acme-web/SKILL.md"));
    // No reload comes before this check: the installation itself has to make the skill known to
    // the skill manager.
    EXPECT_EQ(api.app->skills_for_company("default").get("acme-web")->state.status, "installed");

    // Installed now: the next lookup takes it without the store.
    auto local = lookup();
    ASSERT_TRUE(local);
    EXPECT_EQ(local->name, "acme-web");
    // Still the single download of the installation; neither the refused community item nor the
    // local hit added one.
    EXPECT_EQ(store.requests_to("/acme-web/download").size(), 1u);

    store.set_catalogue(R"({"skills": []})");
    // With the catalogue emptied as well, both sources are gone. The reload is needed for the
    // skill manager to forget the deleted folder.
    fs::remove_all(skills_dir / "acme-web");
    api.app->skills_for_company("default").reload();
    EXPECT_FALSE(lookup());

    const auto texts = posted();
    // Five lookups give six messages: the failed installation posts two, "found" and then the
    // fallback, and each of the others posts one.
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts[0], Msg("en").store_fallback("`acme-web` is a community skill; only official store skills are "
                                                 "installed automatically"));
    EXPECT_EQ(texts[1], Msg("en").store_found("acme-bare"));
    EXPECT_TRUE(texts[2].starts_with("Could not install the store skill (not a valid zip archive")) << texts[2];
    EXPECT_EQ(texts[3], Msg("en").store_found("acme-web"));
    EXPECT_EQ(texts[4], Msg("en").store_local("acme-web"));
    EXPECT_EQ(texts[5], Msg("en").store_miss("Acme Chat"));
    EXPECT_EQ(stored().pipeline, "");
}

TEST_F(StoreRun, TailSeedsTheRecipeReachesReadyAndReports)
{
    test::write_text(api.app->skills_for_company("default").dir() / "acme-web/SKILL.md", kManual);
    api.app->skills_for_company("default").reload();
    // Taken before the pairing code is written, so the tail works with an outdated app. "P-1"
    // survives only if the tail changes its own fields in the stored record instead of saving this
    // copy over it.
    const WebApp copy = stored();
    // Written by others while the run works on its copy.
    ASSERT_TRUE(secretary::manager_of(*api.app)->update_webapp("default", "acme", [](WebApp& a) { a.pairing_code = "P-1"; }));
    set_pipeline(api.state, "default", "acme", pipeline_state::kAnalyzing);

    const addonstore::WebappSkillMatch match{"acme-web", "Acme chat skill", "2.1.0", true};
    tail(copy, match);

    const WebApp after = stored();
    EXPECT_EQ(after.pipeline, "ready");
    EXPECT_EQ(after.error, "");
    EXPECT_EQ(after.pairing_code, "P-1");
    ASSERT_EQ(after.actions.size(), 1u);
    // Only the text below the action's heading is used; the front matter, the title and the
    // heading itself stay out.
    EXPECT_EQ(after.actions[0].recipe, "Recipe from published skill `acme-web`:\nOpen the chat, type the text, press Enter.");

    std::lock_guard lock(mu);
    // The first two items are complete from the first list on, since nothing is left to analyze or
    // install; only the report moves, from pending through in_progress to completed.
    EXPECT_EQ(todo_lists, (std::vector<std::vector<std::string>>{{"completed", "completed", "pending"},
                                                                  {"completed", "completed", "in_progress"},
                                                                  {"completed", "completed", "completed"}}));
    EXPECT_EQ(contents, (std::vector<std::string>{"Analyze Acme Chat — discover pages & actions",
                                                  "Install store skill `acme-web` — no training needed",
                                                  "Report skills to the manager — verify Acme Chat"}));
    const auto texts = posted();
    // The summary, then the verification's word on a work app.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], store_summary(after, "en", match));
    EXPECT_NE(texts[1].find("not a social app"), std::string::npos) << texts[1];
    EXPECT_EQ(idles, 1);
}

// Both tails share one session and one flag, so the idle count adds up over them. The test writes
// no `acme-web` skill to disk, and the second tail still reaches "ready".
TEST_F(StoreRun, AStopBeforeTheTailFailsTheRunAndOneAfterReadyOnlyCancelsTheReport)
{
    const addonstore::WebappSkillMatch match{"acme-web", "", "", true};
    flag->store(true);
    tail(stored(), match);
    EXPECT_EQ(stored().pipeline, "failed");
    EXPECT_EQ(stored().error, "cancelled by user");
    {
        std::lock_guard lock(mu);
        EXPECT_TRUE(todo_lists.empty());
        EXPECT_EQ(idles, 1);
    }

    flag->store(false);
    stop_at_report = true;
    tail(stored(), match);
    EXPECT_EQ(stored().pipeline, "ready");
    // The error left by the first, cancelled run is cleared by the one that succeeds.
    EXPECT_EQ(stored().error, "");
    std::lock_guard lock(mu);
    ASSERT_FALSE(todo_lists.empty());
    EXPECT_EQ(todo_lists.back(), (std::vector<std::string>{"completed", "completed", "cancelled"}));
    EXPECT_EQ(idles, 2);
}

// A social app with the manager's number whose store skill is a network
// skill: its endpoints run on the script engine and bind the manager.
class SocialStoreRun : public StoreRun {
protected:
    // The base set-up must come first: it saves the app that `webapps.at("acme")` looks up, and
    // `at` throws when the entry is missing.
    void SetUp() override
    {
        StoreRun::SetUp();
        ASSERT_TRUE(secretary::manager_of(*api.app)->update_config("default", [](SecretaryConfig& c) -> Result<void> {
            c.user_mobile = "09121234567";
            WebApp& app = c.webapps.at("acme");
            app.usage = "social";
            app.channel_id = "secretary-acme";
            return {};
        }));
        const auto dir = api.app->skills_for_company("default").dir() / "webapp-acme";
        Json adapter = {{"format", 1},
                        {"platform", {{"slug", "acme"}, {"home", "http://127.0.0.1:1/"}}},
                        {"network", {{"transport", "socket"}, {"login", Json::object()}}}};
        test::write_text(dir / "SKILL.md", "---\nname: webapp-acme\n---\n");
        test::write_text(dir / "adapter.json", adapter.dump());
        // Connecting can only answer with an error here, and the run is still expected to reach
        // "ready".
        test::write_text(dir / "server/endpoints/connect.js", "return {error: 'no realtime session in this test'};");
        // This uid is what ends up in the app's `manager_peer`.
        test::write_text(dir / "server/endpoints/add_contact.js", "return {ok: true, uid: 'u-4711'};");
        test::write_text(dir / "server/endpoints/message_manager.js", "return {ok: true, result: 'delivered'};");
        api.app->skills_for_company("default").reload();
        api.app->events.set_recorder([this](std::string_view, std::string_view type, const Json& data) {
            if (type != "todo.updated")
                return;
            std::lock_guard lock(mu);
            std::vector<std::string> statuses;
            for (const auto& t : data["todos"])
                statuses.push_back(t["status"]);
            if (statuses.size() > 2 && statuses[2] == "in_progress")
                state_while_wiring = stored().pipeline;
            todo_lists.push_back(statuses);
            contents.clear();
            for (const auto& t : data["todos"])
                contents.push_back(t["content"]);
        });
    }
    // The app's pipeline state at the moment the manager search was in progress; it stays empty if
    // that step never starts. Guarded by `mu`.
    std::string state_while_wiring;
};

TEST_F(SocialStoreRun, TheManagerIsWiredThenVerified)
{
    const WebApp copy = stored();
    ASSERT_TRUE(secretary::manager_of(*api.app)->update_webapp("default", "acme", [](WebApp& a) { a.pairing_code = "P-1"; }));
    set_pipeline(api.state, "default", "acme", pipeline_state::kAnalyzing);
    tail(copy, {"webapp-acme", "", "", true});

    const WebApp after = stored();
    EXPECT_EQ(after.pipeline, "ready");
    EXPECT_EQ(after.manager_peer, "u-4711");
    EXPECT_EQ(after.pairing_code, "P-1");
    // The app starts without inputs, so this one can only come from the wiring.
    EXPECT_NE(std::find_if(after.inputs.begin(), after.inputs.end(), [](auto& i) { return i.id == "manager.chat"; }),
              after.inputs.end());
    std::lock_guard lock(mu);
    EXPECT_EQ(state_while_wiring, "wiring");
    EXPECT_EQ(contents, (std::vector<std::string>{"Analyze Acme Chat — discover pages & actions",
                                                  "Install store skill `webapp-acme` — no training needed",
                                                  "Find the manager on Acme Chat — search 09121234567",
                                                  "Set up the manager's confirmed chat & interfaces on Acme Chat",
                                                  "Report skills to the manager — verify Acme Chat"}));
    ASSERT_FALSE(todo_lists.empty());
    EXPECT_EQ(todo_lists.front(), (std::vector<std::string>{"completed", "completed", "pending", "pending", "pending"}));
    EXPECT_EQ(todo_lists.back(), std::vector<std::string>(5, "completed"));
    const auto texts = posted();
    // Searched for instead of read by index, as the wiring may post messages of its own around the
    // summary; only the self-check's place, at the very end, is fixed.
    EXPECT_NE(std::find(texts.begin(), texts.end(), store_summary(after, "en", {"webapp-acme", "", "", true})),
              texts.end());
    EXPECT_EQ(texts.back(), Msg("en").selfcheck_ok("Acme Chat"));
}

}  // namespace
}  // namespace pelunox::secretary::pipeline::run
