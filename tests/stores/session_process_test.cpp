// The session store shared by real processes: two writers keep both changes,
// and a writer killed mid-write leaves every file whole.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "stores/session_store.hpp"
#include "session_test_util.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::stores;
using namespace pelunox::test;
namespace fs = std::filesystem;

namespace {

// Runs `body` in a child process; its result becomes the exit status.
template <typename F>
pid_t spawn(F body)
{
    pid_t pid = fork();
    if (pid == 0) {
        int code = 1;
        try {
            code = body() ? 0 : 1;
        } catch (...) {
        }
        _exit(code);
    }
    return pid;
}

int wait_exit(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(SessionStoreProcesses, TwoWritersKeepBothChanges)
{
    TempDir tmp;
    fs::path dir = tmp.path() / "sessions";
    SessionStore parent(dir);
    auto shared = parent.create_session("shared", "", "");
    auto doomed = parent.create_session("doomed", "", "");
    ASSERT_TRUE(shared && doomed);
    constexpr int kEach = 40;

    // Both stores are built before either writes, as a manager and a cli
    // started side by side.
    pid_t child = spawn([&] {
        SessionStore store(dir);
        for (int i = 0; i < kEach; ++i) {
            if (!store.add_message(shared->id, "user", fmt::format("child {}", i), {}))
                return false;
            if (!store.bind_key(fmt::format("child:{}", i), shared->id))
                return false;
        }
        auto mine = store.create_session("from child", "", "");
        if (!mine || !store.delete_session(doomed->id))
            return false;
        write_file(dir.parent_path() / "child-session", mine->id);
        return true;
    });
    for (int i = 0; i < kEach; ++i) {
        ASSERT_TRUE(parent.add_message(shared->id, "user", fmt::format("parent {}", i), {}));
        ASSERT_TRUE(parent.bind_key(fmt::format("parent:{}", i), shared->id));
    }
    ASSERT_EQ(wait_exit(child), 0);

    // The session the other process made can be written here; the one it
    // deleted is not brought back.
    std::string theirs = read_file(dir.parent_path() / "child-session");
    ASSERT_TRUE(parent.add_message(theirs, "user", "hello", {}));
    ASSERT_TRUE(parent.update_session(doomed->id, {{"title", Json("back?")}}));
    EXPECT_FALSE(parent.get_session(doomed->id));
    EXPECT_FALSE(fs::exists(dir / (doomed->id + ".json")));

    SessionStore reloaded(dir);
    std::set<std::string> contents;
    for (const auto& m : reloaded.get_messages(shared->id))
        contents.insert(m.content);
    EXPECT_EQ(contents.size(), 2u * kEach);
    for (int i = 0; i < kEach; ++i) {
        EXPECT_TRUE(contents.contains(fmt::format("child {}", i))) << i;
        EXPECT_TRUE(contents.contains(fmt::format("parent {}", i))) << i;
        EXPECT_EQ(reloaded.key_of(shared->id).has_value(), true);
    }
    EXPECT_EQ(reloaded.get_session(shared->id)->message_count, 2u * kEach);
    EXPECT_EQ(read_json(dir / "session_keys.json").size(), 2u * kEach);
    EXPECT_EQ(reloaded.get_messages(theirs).size(), 1u);
}

TEST(SessionStoreProcesses, KilledWriterLeavesEveryFileOldOrNew)
{
    TempDir tmp;
    fs::path dir = tmp.path() / "sessions";
    constexpr size_t kBody = 300'000;  // big enough that a kill lands inside writes
    std::vector<std::pair<std::string, std::string>> targets;  // session id, message id
    {
        SessionStore store(dir);
        for (int i = 0; i < 3; ++i) {
            auto s = store.create_session(fmt::format("s{}", i), "", "");
            ASSERT_TRUE(s);
            auto m = store.add_message(s->id, "assistant", "0:" + std::string(kBody, 'x'), {});
            ASSERT_TRUE(m);
            targets.emplace_back(s->id, m->id);
        }
    }

    auto valid_content = [&](const std::string& c) {
        auto colon = c.find(':');
        return colon != std::string::npos && colon > 0 &&
               c.find_first_not_of("0123456789") == colon &&
               c.size() == colon + 1 + kBody && c.find_first_not_of('x', colon + 1) == std::string::npos;
    };

    for (int round = 0; round < 4; ++round) {
        pid_t child = spawn([&] {
            SessionStore store(dir);
            for (long n = 1;; ++n) {
                for (const auto& [sid, mid] : targets)
                    (void)store.update_message(sid, mid, {{"content", Json(fmt::format("{}:", n) + std::string(kBody, 'x'))}});
                (void)store.bind_key(fmt::format("k:{}:{}", round, n), targets[0].first);
            }
            return true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(60 + 37 * round));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        for (const auto& [sid, mid] : targets) {
            auto content = parse_session_file(read_file(dir / (sid + ".json")));
            ASSERT_TRUE(content) << "round " << round << ": " << content.error().to_string();
            ASSERT_TRUE(content->problem.empty()) << content->problem;
            ASSERT_TRUE(content->session && content->messages);
            ASSERT_EQ(content->messages->size(), 1u);
            EXPECT_TRUE(valid_content(content->messages->front().content)) << "round " << round;
        }
        if (fs::exists(dir / "session_keys.json")) {
            ASSERT_TRUE(parse_json_map<std::string>(read_file(dir / "session_keys.json")));
        }
    }

    // A new store finds nothing to set aside.
    SessionStore after(dir);
    for (const auto& name : listing(dir))
        EXPECT_EQ(name.find(".corrupt-"), std::string::npos) << name;
    for (const auto& [sid, mid] : targets)
        EXPECT_TRUE(valid_content(after.get_message(sid, mid)->content));
}

// Record changes and whole writes of a large session, killed at any point:
// every reader sees a record at least as new as the messages (the title is
// set before each content, so it is the content's number or one more).
TEST(SessionStoreProcesses, KilledWriterLeavesRecordAndMessagesInStep)
{
    TempDir tmp;
    fs::path dir = tmp.path() / "sessions";
    std::string sid, mid;
    {
        SessionStore store(dir);
        auto s = store.create_session("0", "", "");
        ASSERT_TRUE(s);
        auto m = store.add_message(s->id, "assistant", "0:" + std::string(300'000, 'x'), {});
        ASSERT_TRUE(m);
        sid = s->id;
        mid = m->id;
    }
    auto numbers = [&](SessionStore& store) {
        long title = std::stol(store.get_session(sid)->title);
        const std::string content = store.get_message(sid, mid)->content;
        return std::pair{title, std::stol(content.substr(0, content.find(':')))};
    };

    long last = 0;
    for (int round = 0; round < 4; ++round) {
        pid_t child = spawn([&] {
            SessionStore store(dir);
            // Counting on from the content: a writer killed between the
            // title and the content left the title one ahead already.
            for (long n = numbers(store).second + 1;; ++n) {
                (void)store.update_session(sid, {{"title", Json(std::to_string(n))}});
                (void)store.update_message(sid, mid, {{"content", Json(fmt::format("{}:", n) + std::string(300'000, 'x'))}});
            }
            return true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(60 + 37 * round));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        SessionStore after(dir);
        auto [title, content] = numbers(after);
        EXPECT_TRUE(title == content || title == content + 1) << "round " << round << ": title " << title
                                                               << ", content " << content;
        last = title;
    }
    EXPECT_GT(last, 0);
}
