// Which published workflows a watcher starts, and the files channel's
// inputs.
#include <gtest/gtest.h>

#include "fs_inputs/files_channel.hpp"
#include "fs_inputs/fs_fixture.hpp"
#include "fs_inputs/listeners.hpp"

namespace pelunox::fs_inputs {
namespace {

// The id is the same for all nodes, since the cases differ just in kind and extra keys.
models::Node node(std::string kind, Json extra)
{
    models::Node n;
    n.id = "s";
    n.kind = std::move(kind);
    n.extra = std::move(extra);
    return n;
}

// A node listens when its kind is one of the start kinds tried here and the first key found names
// the watcher. The last row shows that a key with a wrong type is not skipped: fs_input holds 7,
// so the node compares as "" and the "input" key with "w1" is not reached.
TEST(Listeners, NodeTable)
{
    struct Case {
        const char* kind;
        Json extra;
        const char* watcher;
        bool listens;
    } cases[] = {
        {"start.fs_input", Json{{"fs_input", "w1"}}, "w1", true},
        {"start.fs_input", Json{{"fs_input", "w1"}}, "w2", false},
        {"start.fs_input", Json{{"entry", "w1"}}, "w1", true},
        // "input" is looked at before "channel".
        {"start.channel", Json{{"channel", "files"}, {"input", "w1"}}, "w1", true},
        {"start.channel", Json{{"channel", "w1"}}, "w1", true},
        {"start.channel", Json{{"channel", "files"}}, "w1", false},
        // The folder triggers listen only with an input key.
        {"start.folder", Json{{"input", "w1"}}, "w1", true},
        {"start.file_update", Json{{"entry", "w1"}}, "w1", true},
        {"start.folder", Json{{"channel", "w1"}}, "w1", false},
        {"start.schedule", Json{{"fs_input", "w1"}}, "w1", false},
        // No key, or a value that is not text, compares as "".
        {"start.fs_input", Json(), "", true},
        {"start.fs_input", Json{{"fs_input", 7}}, "", true},
        {"start.fs_input", Json{{"fs_input", 7}, {"input", "w1"}}, "w1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(node_listens(node(c.kind, c.extra), c.watcher), c.listens) << c.kind << " " << c.extra.dump();
}

// The listening node comes second, after a start node of another kind, so a search that stopped at
// the first node would find nothing. The first member of the pair is the workspace.
std::pair<std::string, models::PublishedWorkflow> published(std::string owner, std::string id, std::string watcher,
                                                            bool system = false)
{
    models::PublishedWorkflow p;
    p.doc.id = std::move(id);
    p.doc.meta.system = system;
    p.doc.nodes = {node("start.on_demand", Json()), node("start.fs_input", Json{{"fs_input", std::move(watcher)}})};
    return {std::move(owner), std::move(p)};
}

TEST(Listeners, UserWorkflowsWinAndWorkspacesStayApart)
{
    std::vector<std::pair<std::string, models::PublishedWorkflow>> all = {
        published("ws1", "room", "w1", true), published("ws1", "mine", "w1"), published("ws2", "theirs", "w1"),
        published("ws2", "room2", "w2", true), published("ws1", "other", "w9")};
    using L = std::vector<ListeningWorkflow>;
    // Both "room" and "mine" listen to w1 in ws1, but "room" is a system workflow and gives way to
    // the user's own.
    EXPECT_EQ(listening_workflows(all, "ws1", "w1"), (L{{"ws1", "mine"}}));
    // An empty workspace searches all of them, and the matches keep the order of the input.
    EXPECT_EQ(listening_workflows(all, "", "w1"), (L{{"ws1", "mine"}, {"ws2", "theirs"}}));
    EXPECT_EQ(listening_workflows(all, "ws2", "w2"), (L{{"ws2", "room2"}}));  // only a system one listens
    // The one workflow listening to w2 belongs to ws2, so asking for ws1 finds nothing.
    EXPECT_EQ(listening_workflows(all, "ws1", "w2"), L{});
    EXPECT_EQ(listening_workflows(all, "ws3", "w1"), L{});
}

TEST(FilesChannel, OneInputPerWatcher)
{
    EXPECT_TRUE(files_channel_inputs({}).empty());
    auto titled = test::watcher("a", "/in", "file");
    titled.title = "Inbox";
    // A disabled watcher is still listed as an input.
    titled.enabled = false;
    auto untitled = test::watcher("b", "docs");
    untitled.workspace = "ws";
    auto inputs = files_channel_inputs({titled, untitled});
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0], (FilesInput{"a", "Inbox", "file /in", "fs_input"}));
    // Without a title the id takes its place, and the description is the watcher's kind followed
    // by its path, here with the fixture's default kind "folder".
    EXPECT_EQ(inputs[1], (FilesInput{"b", "b", "folder docs", "fs_input"}));
    // Comparing the dumped text fixes the order of the keys as well as their values.
    EXPECT_EQ(inputs[0].to_json().dump(), R"({"id":"a","title":"Inbox","description":"file /in","interface":"fs_input"})");
}

}  // namespace
}  // namespace pelunox::fs_inputs
