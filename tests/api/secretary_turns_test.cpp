// Secretary turns against the scripted provider: a chat message the user
// sends to the Secretary carries the manager's-order preamble and the
// configured thinking mode; a Secretary turn that the chat send did not
// start (a desk or delegated turn) carries no preamble and the desk's own
// thinking switches.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "api/chat_fixture.hpp"
#include "api/chat_provider.hpp"
#include "chat/turn_setup.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "staff/run/turn.hpp"
#include "staff/staff_store.hpp"
#include "stores/session_store.hpp"

namespace pelunox {
namespace {

using test::eventually;

// One world per case: what a turn learns about the model (its efforts) must
// not reach the next case.
struct SecretaryWorld {
    test::ChatApi api;
    test::ChatProvider model{"openai"};
    std::string provider_id = model.register_with(*api.app);

    void thinking_mode(const std::string& mode)
    {
        ASSERT_TRUE(secretary::manager_of(*api.app)->update_config("default", [&](secretary::SecretaryConfig& c) -> Result<void> {
            c.thinking_mode = mode;
            return {};
        }));
    }

    // The agent step request that carries `text`.
    Json step_request(const std::string& text)
    {
        for (const auto& r : model.server.requests()) {
            Json body = Json::parse(r.body, nullptr, false);
            if (body.is_object() && body.contains("tools") && r.body.find(text) != std::string::npos)
                return body;
        }
        return nullptr;
    }

    bool idle(const std::string& sid)
    {
        auto s = api.app->sessions().lock()->get_session(sid);
        return s && s->state == models::SessionState::Idle;
    }
};

struct Case {
    const char* mode;
    std::optional<std::string> effort;
};

TEST(SecretaryTurns, ChatMessageOfTheUser)
{
    for (const Case& c : {Case{"accurate", "high"}, Case{"balanced", "low"}, Case{"fast", std::nullopt}}) {
        SCOPED_TRACE(c.mode);
        SecretaryWorld w;
        auto& api = w.api;
        w.thinking_mode(c.mode);
        const std::string text = std::string("Call Ali about the invoice, ") + c.mode;
        Json sent = api.call_json("POST", "/api/chat",
                                  Json{{"content", text},
                                       {"agent", "secretary"},
                                       {"provider_id", w.provider_id},
                                       {"model_id", "test-model"},
                                       {"enabled_memory", false}}
                                      .dump());
        const std::string sid = sent.value("session_id", sent.value("id", ""));
        ASSERT_FALSE(sid.empty()) << sent.dump();
        ASSERT_TRUE(eventually([&] { return !w.step_request(text).is_null() && w.idle(sid); }));
        Json step = w.step_request(text);
        EXPECT_NE(step.dump().find(std::string(chat::kSecretaryPreamble).substr(0, 40)), std::string::npos);
        if (c.effort)
            EXPECT_EQ(step.value("reasoning_effort", ""), *c.effort);
        else
            EXPECT_FALSE(step.contains("reasoning_effort"));
    }
}

TEST(SecretaryTurns, TurnNotStartedByTheUser)
{
    // "accurate" sets no effort of its own at the desk: thinking is on and the
    // step offers the model its first effort.
    for (const Case& c : {Case{"fast", "none"}, Case{"balanced", "low"}, Case{"accurate", "high"}}) {
        SCOPED_TRACE(c.mode);
        SecretaryWorld w;
        auto& api = w.api;
        auto secretary = api.app->staff().lock()->get("secretary");
        ASSERT_TRUE(secretary);
        w.thinking_mode(c.mode);
        // Reads like a plain order, but nobody at the app's screen wrote it.
        const std::string text = std::string("Call Ali about the invoice, ") + c.mode;
        auto done = boost::asio::co_spawn(
            api.io, staff::run::run_turn_sync_with_sid(api.state, *secretary, "", "", text, std::nullopt),
            boost::asio::use_future);
        auto reply = done.get();
        ASSERT_TRUE(reply) << reply.error().message();
        Json step = w.step_request(text);
        ASSERT_FALSE(step.is_null());
        EXPECT_EQ(step.dump().find(std::string(chat::kSecretaryPreamble).substr(0, 40)), std::string::npos);
        if (c.effort)
            EXPECT_EQ(step.value("reasoning_effort", ""), *c.effort);
        else
            EXPECT_FALSE(step.contains("reasoning_effort"));
    }
}

}  // namespace
}  // namespace pelunox
