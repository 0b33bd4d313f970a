// Manager wiring and the verification on Debian's chromium with the fixture
// messenger on 127.0.0.1: the page driver (the scripted provider as its
// model) saves the manager as a contact under the marked name, taking the
// add-contact recipe from the installed skill; the test message goes out
// through the app's channel and the skill's adapter, and the chat list
// binds only the chat it went to, while a stranger's chat shows the same
// text.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "chat/runtime.hpp"
#include "connectors/manager.hpp"
#include "core/async.hpp"
#include "secretary/core/state.hpp"
#include "secretary/fixtures/chromium.hpp"
#include "secretary/fixtures/messenger/messenger_fixture.hpp"
#include "secretary/core/channels.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/pipeline/session/messages.hpp"
#include "secretary/pipeline/session/session.hpp"
#include "secretary/pipeline/verify.hpp"
#include "secretary/pipeline/wiring.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "secretary/send/text.hpp"
#include "stores/provider_store.hpp"
#include "stores/session_store.hpp"
#include "support/eventually.hpp"
#include "support/openai_payloads.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary::pipeline {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBoss = "09121110003";  // Reza's phone on the fixture page

class WiringChromium : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::chromium::installed())
            GTEST_SKIP() << "chromium is not installed";
        state = ::pelunox::test::plugged_app(dir.path() / "data");
        test::chromium::use_for_the_pool(*state);
        rt = chat::ChatRuntime::create(state, loop.executor());
        {
            auto store = state->providers().lock();
            auto p = store->create_provider("scripted", model.url("/v1"), "sk-test");
            ASSERT_TRUE(p);
            ASSERT_TRUE(store->add_model(p->id, "m1", "M1"));
        }
        test::messenger::serve(site);
        send::install(state);

        WebApp app = WebApp::make("chat", "Chat", test::messenger::page_url(site, "rows=3"), "protected", "user");
        app.status = "connected";
        app.usage = "social";
        app.pipeline = "wiring";
        app.actions.push_back(WebAppAction{"send_message", "Send", "", "send {text} to {to}", {}, "", std::nullopt,
                                           "analysis"});
        ASSERT_TRUE(secretary::manager_of(*state)->save_webapp_for("", app));
        ASSERT_TRUE(secretary::manager_of(*state)->update_config("default", [](SecretaryConfig& c) {
            c.user_mobile = kBoss;
            return ok();
        }));
        // The fixture skill, with a chat list that tells who each chat is
        // with and a published recipe for adding a contact.
        const fs::path folder = test::messenger::install_skill(*state, "default", "chat");
        fs::copy_file(fs::path(WIRING_FIXTURE_DIR) / "inbox.js", folder / "adapters" / "inbox.js",
                      fs::copy_options::overwrite_existing);
        test::write_text(folder / "SKILL.md", test::read_text(folder / "SKILL.md") +
                                                  "\n### add_contact\nOpen the menu, choose New contact, enter the "
                                                  "name and the phone, press Save.\n");
        state->skills_for_company("default").reload();
        ASSERT_TRUE(channels_api::create_channel(*state->connectors, "", stored()));
        ASSERT_TRUE(secretary::manager_of(*state)->update_webapp("default", "chat", [](WebApp& a) {
            a.channel_id = *channel_id_for("", "chat");
        }));
        auto made = session::create_pipeline_session(rt, std::nullopt, "chat", "en");
        ASSERT_TRUE(made);
        sid = made->session_id;
    }
    void TearDown() override
    {
        if (state && secretary::manager_of(*state))
            loop.run(secretary::manager_of(*state)->shutdown_for_reset());
    }

    WebApp stored() { return *secretary::manager_of(*state)->webapp_for("default", "chat"); }
    std::vector<std::string> notes()
    {
        std::vector<std::string> out;
        for (const auto& m : state->sessions().lock()->get_messages(sid))
            if (m.role == "assistant")
                out.push_back(m.content);
        return out;
    }
    void answers(std::vector<std::string> replies)
    {
        auto shared = std::make_shared<std::vector<std::string>>(std::move(replies));
        auto next = std::make_shared<std::atomic<size_t>>(0);
        model.on_request([shared, next](const test::Received&) {
            size_t i = (*next)++;
            return test::plain_answer(i < shared->size() ? (*shared)[i] : shared->back());
        });
    }
    std::vector<Json> sent()
    {
        std::vector<Json> out;
        for (const auto& r : site.requests())
            if (r.target == "/api/send")
                out.push_back(Json::parse(r.body));
        return out;
    }
    std::string page(const std::string& js)
    {
        auto browser = secretary::manager_of(*state)->browsers().get("chat");
        if (!browser)
            return "no browser";
        auto v = loop.run(browser->eval_raw(js));
        return v && v->is_string() ? v->get<std::string>() : (v ? v->dump() : v.error().message());
    }

    LoopThread loop;
    test::TempDir dir;
    test::ScriptedServer site;
    test::ScriptedServer model;
    std::shared_ptr<app::AppState> state;
    chat::ChatRuntime rt;
    std::string sid;
    const Msg msg{"en"};
};

TEST_F(WiringChromium, ThePageDriverSavesTheManagerUnderTheMarkedName)
{
    answers({R"({"action": "done", "note": "Saved Boss · PeluNox with 09121110003"})"});
    WebApp app = stored();
    std::vector<models::Todo> todos{session::todo("Find the manager", "pending", "high"),
                                    session::todo("Set up the manager's chat", "pending", "high")};
    loop.run(wire_manager(rt, app, todos, 0, 1, kBoss, "en", sid));

    EXPECT_EQ(app.manager_name, "Boss · PeluNox");
    EXPECT_EQ(app.manager_peer, "+989121110003");
    EXPECT_EQ(todos[0].status, "completed");
    EXPECT_EQ(todos[1].status, "completed");
    EXPECT_EQ(notes(), (std::vector<std::string>{
                           msg.manager_searching("Chat", kBoss), msg.store_local("webapp-chat"),
                           msg.manager_adding("Chat", "Boss · PeluNox", kBoss), msg.manager_found("Chat", "+989121110003"),
                           msg.manager_wired("Chat")}));

    // The recipe came from the skill, and the driver was told the marked
    // name and the number as the action's arguments.
    const WebAppAction* added = nullptr;
    for (const auto& a : app.actions)
        if (a.name == "add_contact")
            added = &a;
    ASSERT_NE(added, nullptr);
    EXPECT_TRUE(added->recipe.starts_with("Recipe from published skill `webapp-chat`:\nOpen the menu"));
    ASSERT_FALSE(model.requests().empty());
    const std::string request = model.requests().front().body;
    EXPECT_NE(request.find("Boss · PeluNox"), std::string::npos);
    EXPECT_NE(request.find(kBoss), std::string::npos);

    // The contract's goal sends by the saved name, never by a bare number.
    const WebAppAction* message = nullptr;
    for (const auto& a : app.actions)
        if (a.name == "message_manager")
            message = &a;
    ASSERT_NE(message, nullptr);
    EXPECT_NE(message->goal.find("searching THAT NAME"), std::string::npos);
    EXPECT_NE(message->goal.find("«Boss · PeluNox»"), std::string::npos);
}

TEST_F(WiringChromium, TheCaptureBindsOnlyTheChatTheTestWentTo)
{
    const std::string text = selfcheck_text(stored(), "en");
    auto verified = boost::asio::co_spawn(loop.executor(), verify_with_manager(rt, stored(), "en", sid),
                                          boost::asio::use_future);
    // Right after the send a stranger's chat shows the same text on top of
    // the list: a forward, say.
    ASSERT_TRUE(test::eventually([&] { return !sent().empty(); }, 60s));
    // The page puts the chat it sent to on top once the server has answered;
    // the stranger's message comes after that update, not before it.
    const std::string top_js = "(() => { const r = document.querySelector('#chats .chat'); return r.dataset.peer + "
                               "'|' + r.dataset.own + '|' + r.querySelector('.last').textContent; })()";
    ASSERT_TRUE(test::eventually([&] { return page(top_js) == "5503|1|" + text; }, 60s)) << page(top_js);
    const std::string stranger_js = "fx.receive('5502', " + Json(text).dump() + ", '09:30'); 'ok'";
    EXPECT_EQ(page(stranger_js), "ok");
    EXPECT_EQ(page("document.querySelector('#chats .chat').dataset.peer"), "5502");

    EXPECT_EQ(verified.get(), std::nullopt);
    EXPECT_EQ(sent(), (std::vector<Json>{Json{{"peer", "5503"}, {"text", text}}}));
    EXPECT_EQ(stored().manager_peer, "5503");
    EXPECT_EQ(notes(), (std::vector<std::string>{msg.selfcheck_sending("Chat"), msg.selfcheck_ok("Chat")}));
}

}  // namespace
}  // namespace pelunox::secretary::pipeline
