// The real executable as a manager with a long chat: the session file is
// past the size from which the store appends a turn's messages to a journal
// beside it. However the manager ends in order (a stop signal, the stop
// role), or after a kill and the next start, the session file alone holds
// every message, read by a plain JSON reader (python's) that knows nothing
// of journals.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/chat_provider.hpp"
#include "api/manager_exe.hpp"
#include "api/manager_provider.hpp"
#include "app/manager_endings.hpp"
#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/session_file_ids.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Named apart: the test sources of this program are compiled together.
namespace at_stop {

using test::get_json;
using test::post_json;
using test::run_stop_role;

const std::vector<test::Ending> kLongChatEndings = test::orderly_stops(
    {{"SigkillThenStart", [](pid_t pid, unsigned short, const fs::path&) { ::kill(pid, SIGKILL); }, true}});

class LongChatAtTheEnd : public test::EndedManagerTest {
protected:
    // Sends a chat message and waits until its turn has answered.
    void turn(const std::string& content)
    {
        size_t before = get_json(port_, "/api/sessions/" + session_)["messages"].size();
        Json chat = post_json(port_, "/api/chat",
                              {{"session_id", session_},
                               {"content", content},
                               {"provider_id", provider_},
                               {"model_id", "test-model"},
                               {"enabled_memory", false}});
        ASSERT_TRUE(chat.contains("message_id")) << chat.dump();
        ASSERT_TRUE(test::eventually(
            [&] {
                Json s = get_json(port_, "/api/sessions/" + session_);
                const Json& messages = s["messages"];
                return s["session"].value("state", "") == "idle" && messages.size() >= before + 2 &&
                       messages.back().value("role", "") == "assistant";
            },
            30s))
            << test::read_text(log_);
    }

    std::string provider_;
    std::string session_;
};

TEST_P(LongChatAtTheEnd, LeavesEveryMessageInTheSessionFile)
{
    fs::create_directories(data_);
    test::ChatProvider model("openai");
    ASSERT_NO_FATAL_FAILURE(start());
    Json provider = test::add_to_manager(port_, model);
    provider_ = provider.value("id", "");
    ASSERT_FALSE(provider_.empty()) << provider.dump();
    session_ = post_json(port_, "/api/sessions", Json::object()).value("id", "");
    ASSERT_FALSE(session_.empty());

    // A first message long enough to put the file past the journal's size
    // (256 KiB), then a turn whose messages go to the journal.
    std::string pasted;
    for (int line = 0; pasted.size() < 400'000; ++line)
        pasted += fmt::format("line {} of a long pasted log, kept in the chat\n", line);
    ASSERT_NO_FATAL_FAILURE(turn(pasted));
    ASSERT_NO_FATAL_FAILURE(turn("and the last question"));
    const fs::path file = data_ / "activity" / "sessions" / (session_ + ".json");
    const fs::path journal = data_ / "activity" / "sessions" / (session_ + ".journal");
    ASSERT_GT(fs::file_size(file), 256u * 1024);
    ASSERT_TRUE(fs::exists(journal)) << "the last turn did not go to a journal: the case shows nothing";
    std::vector<std::string> expected;
    const Json answer = get_json(port_, "/api/sessions/" + session_);
    for (const auto& m : answer["messages"])
        expected.push_back(m.value("id", ""));
    ASSERT_GE(expected.size(), 4u);

    GetParam().ask(manager_, port_, data_);
    int status = 0;
    ASSERT_TRUE(test::eventually([&] { return ::waitpid(manager_, &status, WNOHANG) == manager_; }, 30s))
        << test::read_text(log_);
    manager_ = 0;
    if (GetParam().crash) {
        // The start folds what the killed manager left before it answers.
        EXPECT_TRUE(fs::exists(journal));
        ASSERT_NO_FATAL_FAILURE(start());
        // Every request but the health check waits until the state is built.
        EXPECT_EQ(get_json(port_, "/api/sessions/" + session_)["messages"].size(), expected.size());
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << test::read_text(log_);
    }

    std::string complaint;
    EXPECT_EQ(test::session_file_ids(file, complaint), expected) << complaint;
    EXPECT_FALSE(fs::exists(journal));
}

INSTANTIATE_TEST_SUITE_P(Endings, LongChatAtTheEnd, ::testing::ValuesIn(kLongChatEndings),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace at_stop
