// The computer tool in whole turns against the scripted provider, under a
// private Xvfb: consent is asked once per turn through the question
// service, a screenshot's image rides on the next model request, and a
// click lands where the screenshot's scale puts it.

#include <gtest/gtest.h>

#include <thread>

#include "agent/whole_turn.hpp"
#include "desktop/xvfb_support.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::agent::testing {
namespace {

using namespace std::chrono_literals;

// Answers every consent question of session s1 with `answer` until stopped.
struct ConsentAnswers {
    // The turn runs on the test's own thread and waits there for consent, so the reply has to come
    // from a second thread. It polls the recorded events and uses `answered` as an index, so one
    // question is not answered twice by the same object.
    ConsentAnswers(ExecFixture& f, std::string answer)
        : thread([&f, answer, this] {
              size_t answered = 0;
              while (!done) {
                  auto asked = f.events_of("question.asked", "s1");
                  for (; answered < asked.size(); ++answered)
                      f.questions->reply(*f.state, "s1", asked[answered].data.at("request_id").get<std::string>(),
                                         {answer});
                  std::this_thread::sleep_for(20ms);
              }
          })
    {
    }
    ~ConsentAnswers()
    {
        // The flag has to be set before the join, or the loop would never end and the join would
        // block.
        done = true;
        thread.join();
    }
    // Declared before the thread, so it is initialised before the thread starts to read it.
    std::atomic<bool> done{false};
    std::thread thread;
};

bool mentions(const Json& request, std::string_view needle)
{
    // Searches the whole serialised request, so the check does not depend on where the provider
    // format puts the image.
    return request.dump().find(needle) != std::string::npos;
}

TEST(ComputerTurn, ConsentOnceThenScreenshotAndClick)
{
    if (!desktop_test::on_path("Xvfb") || !desktop_test::on_path("xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    // Exactly twice 1568x882, so the scale is 2. The click at (10, 20.7) lands on (20, 41): 20.7
    // is scaled to 41.4 before the fraction is dropped, while the reply shows the shot coordinate
    // as 20.
    desktop_test::XServer server("3136x1764x24");
    ASSERT_NE(server.display(), nullptr);
    test::ScopedEnv display("DISPLAY", server.name());

    WholeTurn t("openai");
    t.steps.push_back([](const Json&) { return ModelCall{"computer", {{"operation", "screenshot"}}}; });
    t.steps.push_back([](const Json&) {
        return ModelCall{"computer", {{"operation", "click"}, {"x", 10}, {"y", 20.7}}};
    });
    // Returns the last tool result as the answer, so the value of run shows what the click
    // reported.
    t.steps.push_back([](const Json& request) {
        return ModelCall{"final_answer", {{"answer", "done: " + openai_last_result(request)}}};
    });
    {
        ConsentAnswers allow(t, "Allow");
        auto r = t.run("Click the corner.", WholeTurn::TurnOptions{.computer_use = true});
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(*r, "done: Clicked left button 1x at screen (20, 41) \u2014 screenshot coords (10, 20)");
    }
    EXPECT_EQ(t.events_of("question.asked", "s1").size(), 1u);
    ASSERT_GE(t.step_requests.size(), 3u);
    // The first request precedes the screenshot; its image and its text first appear in the
    // second.
    EXPECT_FALSE(mentions(t.step_requests[0], "data:image/png;base64,"));
    EXPECT_TRUE(mentions(t.step_requests[1], "data:image/png;base64,iVBORw0KGgo"));
    EXPECT_TRUE(mentions(t.step_requests[1], "Screenshot captured: 1568x882 (screen 3136x1764, scale 2.000x/2.000x"));
    auto modes = t.events_of("computer_mode", "s1");
    // Two events for each of the two operations, one as it becomes active and one as it ends.
    ASSERT_EQ(modes.size(), 4u);
    EXPECT_EQ(modes[0].data, (Json{{"active", true}, {"action", "screenshot"}}));
    EXPECT_EQ(modes[3].data, (Json{{"active", false}, {"action", "mouse click"}}));

    // A new turn asks again; a refusal emits no computer_mode event.
    t.step_requests.clear();
    t.steps.push_back([](const Json&) { return ModelCall{"computer", {{"operation", "screenshot"}}}; });
    t.steps.push_back([](const Json& request) {
        return ModelCall{"final_answer", {{"answer", openai_last_result(request)}}};
    });
    {
        ConsentAnswers deny(t, "Deny");
        auto r = t.run("Look again.", WholeTurn::TurnOptions{.computer_use = true});
        ASSERT_TRUE(r) << r.error().message;
        // A refusal reaches the model as a tool result, so the turn itself still succeeds.
        EXPECT_EQ(*r, "\u26d4 the guard refused computer use was not approved by the user");
    }
    // The events of both turns add up in this list: one question from the first turn and one from
    // this.
    EXPECT_EQ(t.events_of("question.asked", "s1").size(), 2u);
    EXPECT_EQ(t.events_of("computer_mode", "s1").size(), 4u);
}

}  // namespace
}  // namespace pelunox::agent::testing
