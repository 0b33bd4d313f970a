// Removing Secretary web apps, and single inputs and trained actions, over
// the real HTTP API on 127.0.0.1 against a real application state: what a
// whole removal takes away and leaves, in which order it is announced, the
// refusals, the company check, the skill generated again after an entry
// goes, and a removal meeting a learning run of the app.

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "api/chat_fixture.hpp"
#include "companies/company_store.hpp"
#include "connectors/manager.hpp"
#include "connectors/store.hpp"
#include "memory/memory_service.hpp"
#include "questions/question_service.hpp"
#include "secretary/core/state.hpp"
#include "secrets/secrets_store.hpp"
#include "secretary/core/channels.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/login/removal.hpp"
#include "secretary/pipeline/improve/folder.hpp"
#include "secretary/pipeline/run/claim.hpp"
#include "secretary/pipeline/session/session.hpp"
#include "skills/skill_manager.hpp"
#include "stores/session_store.hpp"

namespace pelunox::secretary::login {
namespace {

namespace fs = std::filesystem;
using test::eventually;
using test::HttpResult;

constexpr std::string_view kDash = "\xE2\x80\x94";

struct Recorded {
    std::string type;
    Json data;
};

void write_file(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

WebAppAction action(std::string name, std::string title)
{
    WebAppAction a;
    a.name = std::move(name);
    a.title = std::move(title);
    a.recipe = "open the chat, type, press send";
    return a;
}

WebAppInput input(std::string id, std::string title) { return WebAppInput{std::move(id), std::move(title), "", ""}; }

class SecretaryRemoval : public ::testing::Test {
protected:
    void SetUp() override
    {
        acme = api.app->companies().lock()->create("Acme")->id;
        api.app->events.set_recorder([this](std::string_view target, std::string_view type, const Json& data) {
            if (target != events::kGlobalTarget)
                return;
            if (type == "session.idle" || type == "session.removed" || type == "channels.updated") {
                std::lock_guard lock(mu);
                recorded.push_back({std::string(type), data});
            }
        });
    }

    HttpResult del(const std::string& target, const std::string& company = {})
    {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!company.empty())
            headers.emplace_back("x-company-id", company);
        return test::http_call(api.port(), "DELETE", target, headers, {});
    }

    std::vector<Recorded> take_events()
    {
        std::lock_guard lock(mu);
        return std::exchange(recorded, {});
    }

    WebApp put_app(const std::string& company, const std::string& id)
    {
        WebApp app = WebApp::make(id, "The " + id, "https://" + id + ".test", "protected", "user");
        app.updated_at = "2020-01-01T00:00:00Z";
        EXPECT_TRUE(secretary::manager_of(*api.app)->save_webapp_for(company, app));
        return *secretary::manager_of(*api.app)->webapp_for(company, id);
    }

    // The installed skill "webapp-<id>" of the company, with a manual.
    fs::path put_skill(const std::string& company, const std::string& id)
    {
        const fs::path folder = improve::skill_dir(*api.app, company, id);
        write_file(folder / "SKILL.md", "---\nname: webapp-" + id + "\ndescription: the app\n---\n# " + id + "\n");
        api.app->skills_for_company(company).reload();
        EXPECT_TRUE(api.app->skills_for_company(company).get("webapp-" + id));
        return folder;
    }

    // A chat session routed from a peer of the channel (none: unbound).
    std::string session_on(const std::string& channel)
    {
        static int peer = 0;
        auto store = api.app->sessions().lock();
        if (channel.empty())
            return store->create_session("unbound", "", api.dir.path.string())->id;
        const std::string key = "staff:secretary:" + channel + ":peer-" + std::to_string(++peer);
        auto s = store->get_or_create_session(key, "", api.dir.path.string());
        EXPECT_TRUE(s);
        EXPECT_EQ(s->session.channel, channel);
        return s->session.id;
    }

    std::vector<memory::MemoryEntry> memories(const std::string& company)
    {
        return memory::MemoryService::open_for(api.app->data_dir, company).list();
    }

    template <typename T>
    T run(boost::asio::awaitable<T> work)
    {
        return boost::asio::co_spawn(api.io, std::move(work), boost::asio::use_future).get();
    }

    test::ChatApi api;
    std::string acme;
    std::mutex mu;
    std::vector<Recorded> recorded;
};

// A connected app with everything made for it goes whole, announced in
// order; what belongs to others stays.
TEST_F(SecretaryRemoval, RemovesTheAppAndAllThatWasMadeForIt)
{
    WebApp app = put_app("default", "chat");
    app.channel_id = "secretary-chat";
    app.password_ref = "secret:secretary-app-chat";
    ASSERT_TRUE(secretary::manager_of(*api.app)->save_webapp_for("default", app));
    ASSERT_TRUE(api.app->secrets().lock()->set("secretary-app-chat", "hunter2"));
    ASSERT_TRUE(channels_api::create_channel(*api.app->connectors, "default", app));
    ASSERT_TRUE(api.app->connectors->channels().lock()->get("secretary-chat"));

    // Its learning run's session, its turn's flag and a chat on its channel
    // with an open event stream; a session elsewhere.
    auto pipeline = pipeline::session::create_pipeline_session(api.state, "default", "chat", "en");
    ASSERT_TRUE(pipeline);
    const std::string pipe = pipeline->session_id;
    chat::CancelFlag flag = api.state.cancel_flags->start(pipe);
    auto asked = std::async(std::launch::async, [&] {
        return api.state.questions->ask_blocking(api.io.get_executor(), pipe, "Which inbox?", {"Main", "Other"},
                                                 "msg-question", "question", *api.app);
    });
    ASSERT_TRUE(eventually([&] { return api.state.questions->pending_count() == 1; }));
    const std::string first = session_on("secretary-chat"), second = session_on("secretary-chat");
    const std::string elsewhere = session_on("telegram-1");
    test::SseClient stream(api.port(), "/api/sessions/" + first + "/events");
    ASSERT_EQ(stream.next()->event, "__heartbeat");
    ASSERT_TRUE(eventually([&] { return events::target_count(api.app->events) == 1; }));

    const fs::path skill = put_skill("default", "chat");
    const fs::path acme_skill = put_skill(acme, "chat");  // the same app id in another company
    put_app(acme, "chat");
    auto mem = memory::MemoryService::open_for(api.app->data_dir, "default");
    ASSERT_TRUE(mem.add("fact", {"secretary", "chat"}, "the boss writes in the evening"));
    ASSERT_TRUE(mem.add("fact", {"secretary"}, "the office opens at nine"));
    ASSERT_TRUE(mem.add("fact", {"chat"}, "chat is a word"));
    const fs::path profile = *secretary::manager_of(*api.app)->profile_dir_for("default", "chat");
    write_file(profile / "Default" / "Cookies", "session cookie");
    take_events();

    HttpResult r = del("/api/secretary/apps/chat");
    ASSERT_EQ(r.status, 200u) << r.body;
    Json body = Json::parse(r.body);
    EXPECT_EQ(body.begin().key(), "ok");
    EXPECT_TRUE(body["ok"].get<bool>());
    for (const auto& listed : body["secretary"]["apps"])
        EXPECT_NE(listed["id"], "chat");

    // Announced: the pipeline session idle, each chat of the channel gone,
    // then the apps' change under the app id.
    const auto seen = take_events();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].type, "session.idle");
    EXPECT_EQ(seen[0].data, (Json{{"id", pipe}}));
    EXPECT_EQ(seen[1].type, "session.removed");
    EXPECT_EQ(seen[2].type, "session.removed");
    EXPECT_EQ((std::set<std::string>{seen[1].data["id"], seen[2].data["id"]}), (std::set<std::string>{first, second}));
    EXPECT_EQ(seen[3].type, "channels.updated");
    EXPECT_EQ(seen[3].data, (Json{{"channel", "chat"}}));

    // The pipeline session was stopped, its question dismissed, and it stays
    // listed, idle.
    EXPECT_TRUE(flag->load());
    EXPECT_FALSE(asked.get().outcome);
    EXPECT_EQ(api.state.questions->pending_count(), 0u);
    EXPECT_FALSE(secretary::state_of(*api.app).pipeline_sessions->lock()->contains(pipe));
    auto stopped = api.app->sessions().lock()->get_session(pipe);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->state, models::SessionState::Idle);
    // The channel and its chats are gone, their event streams fed no more.
    EXPECT_FALSE(api.app->connectors->channels().lock()->get("secretary-chat"));
    EXPECT_FALSE(api.app->sessions().lock()->get_session(first));
    EXPECT_FALSE(api.app->sessions().lock()->get_session(second));
    EXPECT_TRUE(api.app->sessions().lock()->get_session(elsewhere));
    EXPECT_EQ(events::target_count(api.app->events), 0u);

    // The record, the password, the company's own skill and the app's
    // memories are gone; the other company's app and skill stay.
    EXPECT_FALSE(secretary::manager_of(*api.app)->webapp_for("default", "chat"));
    EXPECT_EQ(api.app->secrets().lock()->get("secretary-app-chat"), "");
    EXPECT_FALSE(fs::exists(skill));
    EXPECT_FALSE(api.app->skills_for_company("default").get("webapp-chat"));
    EXPECT_TRUE(secretary::manager_of(*api.app)->webapp_for(acme, "chat"));
    EXPECT_TRUE(fs::exists(acme_skill / "SKILL.md"));
    EXPECT_TRUE(api.app->skills_for_company(acme).get("webapp-chat"));
    std::set<std::string> left;
    for (const auto& entry : memories("default"))
        left.insert(entry.body);
    EXPECT_EQ(left, (std::set<std::string>{"the office opens at nine", "chat is a word"}));
    // The profile goes once no browser holds it.
    EXPECT_TRUE(eventually([&] { return !fs::exists(profile); }));

    // The app is no longer the company's.
    r = del("/api/secretary/apps/chat");
    EXPECT_EQ(r.status, 404u);
    EXPECT_TRUE(take_events().empty());
}

// An app added but never connected, removed from a company whose app id the
// default company also has: no channel or chat to remove; a password
// reference without the secret prefix leaves the secrets alone; the
// company's own skill and profile go even though another company holds an
// app of that id, whose skill stays.
TEST_F(SecretaryRemoval, AnAppNeverConnectedGoesWithItsCompanysOwnSkill)
{
    WebApp app = put_app(acme, "mail");
    app.password_ref = "secretary-app-mail";
    ASSERT_TRUE(secretary::manager_of(*api.app)->save_webapp_for(acme, app));
    ASSERT_TRUE(api.app->secrets().lock()->set("secretary-app-mail", "kept"));
    const fs::path skill = put_skill(acme, "mail");
    const fs::path profile = *secretary::manager_of(*api.app)->profile_dir_for(acme, "mail");
    write_file(profile / "Default" / "Cookies", "session cookie");
    put_app("default", "mail");
    const fs::path default_skill = put_skill("default", "mail");
    const std::string unbound = session_on("");  // an empty channel id must not match it

    HttpResult r = del("/api/secretary/apps/mail", acme);
    ASSERT_EQ(r.status, 200u) << r.body;
    const auto seen = take_events();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, "channels.updated");
    EXPECT_FALSE(secretary::manager_of(*api.app)->webapp_for(acme, "mail"));
    EXPECT_EQ(api.app->secrets().lock()->get("secretary-app-mail"), "kept");
    EXPECT_TRUE(api.app->sessions().lock()->get_session(unbound));
    EXPECT_FALSE(fs::exists(skill));
    EXPECT_FALSE(api.app->skills_for_company(acme).get("webapp-mail"));
    EXPECT_TRUE(eventually([&] { return !fs::exists(profile); }));
    EXPECT_TRUE(secretary::manager_of(*api.app)->webapp_for("default", "mail"));
    EXPECT_TRUE(fs::exists(default_skill / "SKILL.md"));
}

// The company check comes first on all three routes; the reserved entries
// are refused even where the app has none; nothing is written.
TEST_F(SecretaryRemoval, RefusalsAndTheCompanyCheck)
{
    WebApp app = put_app(acme, "crm");
    app.inputs = {input("message.received", "New messages")};
    app.actions = {action("send_message", "Send a message")};
    ASSERT_TRUE(secretary::manager_of(*api.app)->save_webapp_for(acme, app));
    const WebApp before = *secretary::manager_of(*api.app)->webapp_for(acme, "crm");

    struct Case {
        std::string target, company;
        unsigned status;
        std::string error;
    };
    const std::string unknown =
        fmt::format("unknown web app 'crm' in this company {} add it first", kDash);
    const std::vector<Case> cases = {
        {"/api/secretary/apps/crm", "", 404, unknown},
        {"/api/secretary/apps/crm/inputs/message.received", "", 404, unknown},
        {"/api/secretary/apps/crm/actions/send_message", "", 404, unknown},
        {"/api/secretary/apps/crm/inputs/manager.chat", acme, 400, std::string(kManagerInputRefusal)},
        {"/api/secretary/apps/crm/actions/message_manager", acme, 400, std::string(kManagerActionRefusal)},
        {"/api/secretary/apps/crm/inputs/Message.Received", acme, 400,
         "app 'crm' has no input named 'Message.Received'"},
        {"/api/secretary/apps/crm/actions/archive", acme, 400, "app 'crm' has no interaction named 'archive'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " as " + (c.company.empty() ? "default" : c.company));
        HttpResult r = del(c.target, c.company);
        EXPECT_EQ(r.status, c.status);
        Json body = Json::parse(r.body);
        EXPECT_FALSE(body["ok"].get<bool>());
        EXPECT_EQ(body["error"], c.error);
    }
    EXPECT_EQ(secretary::manager_of(*api.app)->webapp_for(acme, "crm")->to_json(), before.to_json());
    EXPECT_FALSE(fs::exists(improve::skill_dir(*api.app, acme, "crm")));
    EXPECT_TRUE(take_events().empty());
}

// An input or an action goes (every entry of that name), the app is saved
// with what is left and its manual no longer lists it; a generation that
// fails still answers the removal.
TEST_F(SecretaryRemoval, RemovingAnEntryGeneratesTheSkillAgain)
{
    WebApp app = put_app(acme, "shop");
    app.channel_id = "secretary-" + acme + "-shop";
    app.inputs = {input("orders.new", "New orders"), input("reviews.new", "New reviews"),
                  input("orders.new", "New orders again")};
    app.actions = {action("send_message", "Send a message"), action("refund_order", "Refund an order"),
                   action("refund_order", "Refund an order twice")};
    ASSERT_TRUE(secretary::manager_of(*api.app)->save_webapp_for(acme, app));
    const fs::path manual = improve::skill_dir(*api.app, acme, "shop") / "SKILL.md";

    HttpResult r = del("/api/secretary/apps/shop/inputs/orders.new", acme);
    ASSERT_EQ(r.status, 200u) << r.body;
    Json body = Json::parse(r.body);
    EXPECT_EQ(std::vector<std::string>({body.begin().key(), std::next(body.begin()).key(),
                                        std::next(body.begin(), 2).key()}),
              (std::vector<std::string>{"ok", "secretary", "inputs"}));
    EXPECT_EQ(body["inputs"], 1);
    WebApp stored = *secretary::manager_of(*api.app)->webapp_for(acme, "shop");
    ASSERT_EQ(stored.inputs.size(), 1u);
    EXPECT_EQ(stored.inputs[0].id, "reviews.new");
    EXPECT_NE(stored.updated_at, "2020-01-01T00:00:00Z");
    EXPECT_EQ(stored.actions.size(), 3u);
    std::string text = read_file(manual);
    EXPECT_EQ(text.find("orders.new"), std::string::npos) << text;
    EXPECT_NE(text.find("reviews.new"), std::string::npos) << text;

    r = del("/api/secretary/apps/shop/actions/refund_order", acme);
    ASSERT_EQ(r.status, 200u) << r.body;
    body = Json::parse(r.body);
    EXPECT_EQ(body["actions"], 1);
    EXPECT_TRUE(body.contains("secretary"));
    stored = *secretary::manager_of(*api.app)->webapp_for(acme, "shop");
    ASSERT_EQ(stored.actions.size(), 1u);
    EXPECT_EQ(stored.actions[0].name, "send_message");
    text = read_file(manual);
    EXPECT_EQ(text.find("refund_order"), std::string::npos) << text;
    EXPECT_NE(text.find("send_message"), std::string::npos) << text;

    // A manual that cannot be written: the removal stands all the same.
    fs::remove(manual);
    fs::create_directories(manual);
    testing::internal::CaptureStderr();
    r = del("/api/secretary/apps/shop/actions/send_message", acme);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(Json::parse(r.body)["actions"], 0);
    EXPECT_TRUE(secretary::manager_of(*api.app)->webapp_for(acme, "shop")->actions.empty());
    EXPECT_NE(log.find("[secretary] shop: regenerating the skill after removing 'send_message' failed: "
                       "cannot write SKILL.md: "),
              std::string::npos)
        << log;
}

// While a learning or improvement run holds the app, an entry is not
// removed; the app's removal asks the run to stop and goes on once the run
// has let go, and is refused when the run does not end in time.
TEST_F(SecretaryRemoval, ARunningLearningRunIsStoppedOrRefuses)
{
    WebApp app = put_app("default", "chat");
    app.inputs = {input("message.received", "New messages")};
    ASSERT_TRUE(secretary::manager_of(*api.app)->save_webapp_for("default", app));
    // An earlier run's session is still listed beside the running one's.
    ASSERT_TRUE(pipeline::session::create_pipeline_session(api.state, "default", "chat", "en"));
    auto pipeline = pipeline::session::create_pipeline_session(api.state, "default", "chat", "en");
    ASSERT_TRUE(pipeline);
    const std::string pipe = pipeline->session_id;
    chat::CancelFlag flag = api.state.cancel_flags->start(pipe);
    auto claim = pipeline::run::RunClaim::take(secretary::manager_of(*api.app), "default", "chat");
    ASSERT_TRUE(claim);

    HttpResult r = del("/api/secretary/apps/chat/inputs/message.received");
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(Json::parse(r.body)["error"], std::string(pipeline::run::kRunBusy));
    EXPECT_EQ(secretary::manager_of(*api.app)->webapp_for("default", "chat")->inputs.size(), 1u);

    // A run that does not end: refused, the app kept.
    auto refused = run(remove_app(api.state, "default", "chat", std::chrono::milliseconds(200)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), kRunStillStopping);
    EXPECT_TRUE(flag->load());
    EXPECT_TRUE(secretary::manager_of(*api.app)->webapp_for("default", "chat"));

    // A run that stops when asked: the removal waits for it, then goes on.
    flag->store(false);
    std::thread run_ends([&] {
        if (eventually([&] { return flag->load(); }))
            claim.reset();
    });
    r = del("/api/secretary/apps/chat");
    run_ends.join();
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_FALSE(claim);
    EXPECT_FALSE(secretary::manager_of(*api.app)->webapp_for("default", "chat"));
    // The removal held the app while it ran and let go at the end.
    EXPECT_TRUE(pipeline::run::RunClaim::take(secretary::manager_of(*api.app), "default", "chat"));
}

}  // namespace
}  // namespace pelunox::secretary::login
