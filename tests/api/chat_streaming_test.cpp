// The answer reaches the client as the model writes it: the text argument
// of a streamed final_answer call is shown piece by piece while the call is
// still arriving.

#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "api/chat_fixture.hpp"
#include "api/chat_provider.hpp"

using namespace pelunox;
using test::ChatApi;
using test::ModelCall;
using Clock = std::chrono::steady_clock;

namespace {

// The text of the next "text_delta" live part on the stream, or nothing.
std::optional<std::string> next_text(test::SseClient& c, std::chrono::milliseconds timeout)
{
    auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
        auto f = c.next(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
        if (!f)
            return std::nullopt;
        if (f->event != "message.part")
            continue;
        Json data = Json::parse(f->data);
        const Json& part = data["part"];
        if (part.is_object() && part.value("type", "") == "text_delta")
            return part.value("text", "");
    }
    return std::nullopt;
}

}  // namespace

struct ChatStreaming : ::testing::TestWithParam<std::string> {};

TEST_P(ChatStreaming, AFinalAnswerIsShownAsItsArgumentArrives)
{
    ChatApi api;
    test::ChatProvider model(GetParam());
    std::string pid = model.register_with(*api.app);
    std::string sid = api.call_json("POST", "/api/sessions", "{}")["id"];
    test::SseClient events(api.port(), "/api/sessions/" + sid + "/events");
    ASSERT_EQ(events.next()->event, "__heartbeat");

    const std::vector<std::string> words = {"The first words", " of the answer,", " then a few more", " and the end."};
    std::string whole;
    for (const auto& w : words)
        whole += w;
    ModelCall call{"final_answer", {{"answer", whole}}, {}};
    call.arg_pieces.push_back(R"({"answer": ")");
    for (const auto& w : words)
        call.arg_pieces.push_back(w);
    call.arg_pieces.push_back(R"("})");
    model.script(call);
    api.call("POST", "/api/chat",
             Json{{"session_id", sid},
                  {"content", "go"},
                  {"provider_id", pid},
                  {"model_id", "test-model"},
                  {"enabled_memory", false}}
                 .dump());

    // Each piece is let out alone, and shows at the client while the rest
    // of the call is still held back by the provider.
    ASSERT_TRUE(model.server.wait_held(std::chrono::seconds(20)));
    std::string shown;
    for (size_t i = 0; i < words.size(); ++i) {
        auto sent = Clock::now();
        model.server.go_on(1);
        while (shown.size() < whole.find(words[i]) + words[i].size()) {
            auto text = next_text(events, std::chrono::seconds(10));
            ASSERT_TRUE(text) << "piece " << i << " never shown while the call was held; shown: " << shown;
            shown += *text;
        }
        if (i == 0)
            fmt::print("first words at the client {:.1f} ms after the provider sent them\n",
                       std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        ASSERT_TRUE(model.server.wait_held(std::chrono::seconds(10)));
    }
    EXPECT_EQ(shown, whole);
    model.server.go_on();
    while (auto f = events.next(std::chrono::seconds(30)))
        if (f->event == "session.idle")
            break;
    auto messages = api.app->sessions().lock()->get_messages(sid);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().content, whole);
    // Once the turn is over its session can go back to its file.
    ASSERT_TRUE(test::eventually([&] {
        auto store = api.app->sessions().lock();
        store->let_go_idle(std::chrono::seconds(0));
        return !store->holds_messages(sid);
    })) << "state "
        << models::to_string(api.app->sessions().lock()->get_session(sid)->state);
}

INSTANTIATE_TEST_SUITE_P(Wires, ChatStreaming, ::testing::Values("openai", "anthropic"));
