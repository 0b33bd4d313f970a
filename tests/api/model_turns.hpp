#pragma once
// What the tests of the model's reach share: a chat application with the
// scripted provider and a session working in a folder of its own, a chat
// turn sent under a guard policy with its questions answered as the user
// answers them, a guard question asked of a session, a shell run by this
// test (the user's own, or one confined as the model's), and the
// confinement put back as it was.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "api/chat_fixture.hpp"
#include "api/chat_provider.hpp"
#include "api/test_http_client.hpp"
#include "core/locked.hpp"
#include "events/bus.hpp"
#include "platform/confine.hpp"
#include "platform/process.hpp"
#include "questions/question_service.hpp"
#include "stores/session_store.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::test {

// Sends "Look around" to session `sid` with provider `provider` under
// `policy`, answering every question with `answer` (each reply accepted),
// until the turn ends and the session is idle; the questions' texts.
inline std::vector<std::string> run_model_turn(ChatApi& api, const std::string& sid, const std::string& provider,
                                               const std::string& policy, const std::string& answer = "Allow")
{
    SseClient events(api.port(), "/api/sessions/" + sid + "/events");
    Json body{{"session_id", sid},        {"content", "Look around"}, {"provider_id", provider},
              {"model_id", "test-model"}, {"enabled_memory", false},  {"guard", policy}};
    EXPECT_EQ(api.call("POST", "/api/chat", body.dump()).status, 200u);
    std::vector<std::string> asked;
    // The last turn's "session.idle" is sent just after its session reads
    // idle, so this stream may open in time to get it: an idle counts once
    // this turn has started working.
    bool working = false;
    while (auto f = events.next(std::chrono::seconds(120))) {
        if (f->event == "session.working")
            working = true;
        if (f->event == "question.asked") {
            Json q = Json::parse(f->data);
            asked.push_back(q.value("question", std::string()));
            std::string rid = q["request_id"];
            auto r = api.call("POST", "/api/sessions/" + sid + "/questions/" + rid + "/reply",
                              Json{{"answers", {answer}}}.dump());
            EXPECT_EQ(r.status, 200u) << r.body;
        }
        if (f->event == "message.completed" || (f->event == "session.idle" && working))
            break;
    }
    EXPECT_TRUE(eventually(
        [&] {
            auto s = api.app->sessions().lock()->get_session(sid);
            return s && s->state == models::SessionState::Idle;
        },
        std::chrono::seconds(60)));
    return asked;
}

// The chat application under test with the scripted provider (its key
// `provider_key` when given) and a session working in `work`; the key
// folder lies under a config home of this world's own.
struct ModelWorld {
    TempDir config_home;
    ScopedEnv xdg{"XDG_CONFIG_HOME", config_home.path().string()};
    ChatApi api;
    ChatProvider model{"openai"};
    TempDir work;
    std::string pid;
    std::string sid;

    template <typename... ApiArgs>
    explicit ModelWorld(std::string_view provider_key, ApiArgs&&... api_args) : api(std::forward<ApiArgs>(api_args)...)
    {
        pid = model.register_with(*api.app);
        if (!provider_key.empty())
            EXPECT_TRUE(api.app->providers().lock()->update_provider(pid, {{"api_key", std::string(provider_key)}}));
        sid = api.call_json("POST", "/api/sessions", Json{{"directory", work.path().string()}}.dump())["id"];
    }

    std::filesystem::path key_folder() const { return config_home.path() / "pelunox"; }

    // Confines the model's processes as the manager does, hiding this
    // world's data and key folders and the API's port.
    platform::confine::Status confine_here(bool enforce = true)
    {
        return platform::confine::configure({{api.dir.path, key_folder()}, {}, {api.port()}, enforce});
    }

    // Sends "Look around" under `policy` and answers every question the turn
    // asks with `answer`, as the user does, until the turn ends; the
    // questions' texts.
    std::vector<std::string> run_turn(const std::string& policy, const std::string& answer = "Allow")
    {
        return run_model_turn(api, sid, pid, policy, answer);
    }
};

using QuestionOutcome = std::shared_ptr<Locked<std::optional<questions::Outcome>>>;

// Asks the session a guard question ("Run it?", Allow or Deny) as a command
// of the model's turn would; the outcome lands in `outcome` once it is
// answered. The question's request id, empty when it was never asked.
inline std::string ask_guard_question(ChatApi& api, const std::string& sid, QuestionOutcome outcome)
{
    auto mid = api.app->sessions().lock()->add_message(sid, "assistant", "", {})->id;
    boost::asio::co_spawn(
        api.io,
        [&api, sid, mid, outcome]() -> boost::asio::awaitable<void> {
            std::vector<std::string> options{"Allow", "Deny"};
            auto r = co_await api.state.questions->ask(sid, "Run it?", std::move(options), mid, "guard", *api.app);
            outcome->set(r.outcome);
        },
        boost::asio::detached);
    auto rx = events::subscribe(api.app->events, sid);
    std::string rid;
    EXPECT_TRUE(eventually([&] {
        while (auto e = rx.try_next())
            if (e->type == "question.asked")
                rid = e->data["request_id"];
        return !rid.empty();
    }));
    return rid;
}

// `script` run by bash in `cwd`: by a plain process of this test, as the
// user's own terminal runs it, or confined as the model's commands are.
inline std::string run_bash(const std::string& script, const std::filesystem::path& cwd, bool confined = false,
                            std::chrono::seconds limit = std::chrono::seconds(30))
{
    platform::SpawnOptions o;
    o.program = "/bin/bash";
    o.args = {"-c", script};
    o.cwd = cwd;
    o.confined = confined;
    auto r = platform::run_captured(o, {.timeout = limit});
    return r ? r->out.text() + r->err.text() : r.error().message();
}

// Puts the confinement back as it was before the test set it up.
struct Unconfined {
    ~Unconfined()
    {
        platform::confine::detail::refuse_user_namespaces_for_tests(false);
        platform::confine::configure({});
    }
};

}  // namespace pelunox::test
