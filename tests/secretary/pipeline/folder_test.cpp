// An app's skill folder: the undo record of one run, the checkpoints in the
// folder's own repository (read back with Debian's git), the adapter
// document it starts from, and the per-app lock.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fstream>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "secretary/core/manager.hpp"
#include "secretary/pipeline/folder_view.hpp"
#include "secretary/pipeline/improve/folder.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary::improve {
namespace {

std::string read(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

TEST(SkillFolderEdits, UndoesExactlyWhatTheRunChanged)
{
    test::TempDir dir;
    const fs::path f = dir.path() / "webapp-chat";
    put(f / "adapter.json", "{\"format\": 1}");
    put(f / "adapters/self.js", "return {ok:true}");
    put(f / "notes.txt", "the user's own file");

    SkillFolderEdits edits(f);
    ASSERT_TRUE(edits.write("adapter.json", "{\"format\": 2}"));
    const std::size_t step = edits.mark();
    ASSERT_TRUE(edits.write("adapters/actions/send_message.js", "return 1"));
    ASSERT_TRUE(edits.write("adapter.json", "{\"format\": 3}"));
    ASSERT_TRUE(edits.remove("adapters/self.js"));
    ASSERT_TRUE(edits.remove("adapters/inbox.js"));  // never existed
    EXPECT_TRUE(edits.changed_since(step, "adapters/self.js"));
    EXPECT_FALSE(edits.changed_since(step, "notes.txt"));

    // Back to the mark: the second write of adapter.json undone, the new
    // script gone, the deleted script back; the first write stays.
    edits.rollback_to(step);
    EXPECT_EQ(read(f / "adapter.json"), "{\"format\": 2}");
    EXPECT_FALSE(fs::exists(f / "adapters/actions/send_message.js"));
    EXPECT_EQ(read(f / "adapters/self.js"), "return {ok:true}");
    EXPECT_FALSE(fs::exists(f / "adapters/inbox.js"));

    edits.rollback();
    EXPECT_EQ(read(f / "adapter.json"), "{\"format\": 1}");
    EXPECT_EQ(read(f / "notes.txt"), "the user's own file");
    EXPECT_EQ(edits.mark(), 0u);

    // Paths that leave the folder are refused before anything is touched.
    for (const char* bad : {"../x.js", "adapters/../../x.js", "/tmp/x.js", "", "."}) {
        EXPECT_FALSE(edits.write(bad, "x")) << bad;
        EXPECT_FALSE(edits.remove(bad)) << bad;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "x.js"));
    EXPECT_EQ(edits.mark(), 0u);
}

TEST(SkillFolder, CheckpointsAndTheAdapterDocument)
{
    test::TempDir dir;
    const fs::path f = dir.path() / "skills" / "webapp-chat";
    put(f / "SKILL.md", "one");
    auto first = checkpoint_skill_dir(f, "checkpoint: before generating webapp-chat");
    ASSERT_TRUE(first);
    // Nothing changed: the checkpoint is the latest commit.
    EXPECT_EQ(checkpoint_skill_dir(f, "again"), first);
    put(f / "SKILL.md", "two");
    auto second = checkpoint_skill_dir(f, "train webapp-chat: generate skill");
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    restore_skill_dir(f, first);
    EXPECT_EQ(read(f / "SKILL.md"), "one");

    WebApp app = WebApp::make("chat", "Chat", "https://chat.example/", "protected", "user");
    const Json skeleton = adapter_skeleton(app);
    EXPECT_EQ(skeleton.dump(),
              R"({"format":1,"platform":{"slug":"chat","home":"https://chat.example/","family":"other","api_hosts":[]},)"
              R"("identity":{},"monitors":{},"interfaces":{}})");
    app.kind = "messenger";
    EXPECT_EQ(adapter_skeleton(app)["platform"]["family"], "messenger");

    // Missing or not JSON: the skeleton; present: as read, in its order.
    EXPECT_EQ(*load_adapter_document(f, app), adapter_skeleton(app));
    put(f / "adapter.json", "{not json");
    EXPECT_EQ(*load_adapter_document(f, app), adapter_skeleton(app));
    put(f / "adapter.json", R"({"z":1,"a":2})");
    EXPECT_EQ(load_adapter_document(f, app)->dump(), R"({"z":1,"a":2})");
    // One that exists but cannot be read is an error, never "absent".
    if (::geteuid() != 0) {
        ::chmod((f / "adapter.json").c_str(), 0);
        EXPECT_FALSE(load_adapter_document(f, app));
        ::chmod((f / "adapter.json").c_str(), 0600);
    }
    fs::remove(f / "adapter.json");
    fs::create_directory(f / "adapter.json");
    EXPECT_FALSE(load_adapter_document(f, app));
}

TEST(SkillFolder, RestoreLeavesExactlyTheCheckpoint)
{
    test::TempDir dir;
    const fs::path f = dir.path() / "skills" / "webapp-chat";
    put(f / "SKILL.md", "manual\n");
    put(f / "adapter.json", "{\"format\": 1}\n");
    put(f / "adapters/actions/send.js", "return {ok:true}");
    put(f / "adapters/keep.js", "kept");
    ::chmod((f / "adapters/keep.js").c_str(), 0755);
    auto checkpoint = checkpoint_skill_dir(f, "checkpoint: before improving webapp-chat");
    ASSERT_TRUE(checkpoint);
    const fs::path index = dir.path() / "scratch-index";
    const std::string clean = test::git_view(f, index, *checkpoint);
    // Every file recorded, nothing changed or untracked.
    ASSERT_EQ(clean, "status:\nA  .gitignore\nA  SKILL.md\nA  adapter.json\nA  adapters/actions/send.js\n"
                     "A  adapters/keep.js\ndiff:\n");

    // A run changes, deletes and adds files, new folders among them, and
    // drops the executable bit; the user's ignored files are not the run's.
    put(f / "SKILL.md", "manual\n### send_file\n");
    put(f / "adapter.json", "{broken");
    fs::remove(f / "adapters/actions/send.js");
    put(f / "adapters/actions/send_file.js", "new");
    put(f / "adapters/deep/er/x.js", "new");
    ::chmod((f / "adapters/keep.js").c_str(), 0644);
    put(f / "env/token", "ignored");
    put(f / "debug.log", "ignored");
    ASSERT_NE(test::git_view(f, index, *checkpoint), clean);

    restore_skill_dir(f, checkpoint);
    EXPECT_EQ(test::git_view(f, index, *checkpoint), clean);
    EXPECT_EQ(read(f / "SKILL.md"), "manual\n");
    EXPECT_EQ(read(f / "adapter.json"), "{\"format\": 1}\n");
    EXPECT_EQ(read(f / "adapters/actions/send.js"), "return {ok:true}");
    EXPECT_FALSE(fs::exists(f / "adapters/actions/send_file.js"));
    EXPECT_FALSE(fs::exists(f / "adapters/deep"));
    struct stat st {};
    ASSERT_EQ(::stat((f / "adapters/keep.js").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ(read(f / "env/token"), "ignored");
    EXPECT_EQ(read(f / "debug.log"), "ignored");
    EXPECT_TRUE(fs::is_directory(f / ".git"));

    // Without a checkpoint nothing happens.
    put(f / "SKILL.md", "edited");
    restore_skill_dir(f, std::nullopt);
    EXPECT_EQ(read(f / "SKILL.md"), "edited");
}

TEST(SkillFolder, ActionNamesAndTheLockOfOneApp)
{
    for (const char* good : {"send_message", "a", "open_chat2"})
        EXPECT_TRUE(is_safe_action_name(good)) << good;
    for (const char* bad : {"", "Send_Message", "../x", "send-message", "send message", "x.js", "é"})
        EXPECT_FALSE(is_safe_action_name(bad)) << bad;

    // A second run of the same app waits for the first; another app, or the
    // same app of another application, does not.
    test::TempDir one, two;
    auto manager = SecretaryManager::create(one.path());
    auto elsewhere = SecretaryManager::create(two.path());
    boost::asio::io_context io;
    std::vector<std::string> order;
    auto run = [&](std::shared_ptr<SecretaryManager> in, std::string app, std::string name) -> asio::awaitable<void> {
        auto guard = co_await lock_skill_folder(std::move(in), "", app);
        order.push_back(name + " in");
        boost::asio::steady_timer t(co_await asio::this_coro::executor);
        t.expires_after(std::chrono::milliseconds(1));
        co_await t.async_wait(asio::use_awaitable);
        order.push_back(name + " out");
    };
    boost::asio::co_spawn(io, run(manager, "chat", "first"), boost::asio::detached);
    boost::asio::co_spawn(io, run(manager, "chat", "second"), boost::asio::detached);
    boost::asio::co_spawn(io, run(manager, "mail", "other"), boost::asio::detached);
    boost::asio::co_spawn(io, run(elsewhere, "chat", "beside"), boost::asio::detached);
    io.run();
    ASSERT_EQ(order.size(), 8u);
    auto at = [&](const std::string& s) { return std::find(order.begin(), order.end(), s) - order.begin(); };
    EXPECT_LT(at("first out"), at("second in"));
    EXPECT_LT(at("other in"), at("first out"));
    EXPECT_LT(at("beside in"), at("first out"));

    // The lock outlives the loop of its first caller: a run on a later loop
    // takes it as well.
    boost::asio::io_context later;
    bool taken = false;
    boost::asio::co_spawn(
        later,
        [&]() -> asio::awaitable<void> {
            auto guard = co_await lock_skill_folder(manager, "", "chat");
            taken = true;
        },
        boost::asio::detached);
    later.run();
    EXPECT_TRUE(taken);
}

}  // namespace
}  // namespace pelunox::secretary::improve
