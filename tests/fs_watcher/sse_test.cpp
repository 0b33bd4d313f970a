// "fs.changed" read by a real SSE client of /api/events while the
// application's own watcher watches a folder.

#include <gtest/gtest.h>

#include "api/api_fixture.hpp"
#include "fs_watcher/fs_watcher.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::fs_watcher {
namespace {

// Follows a change the whole way: from the disk through the application's watcher to a frame on
// the HTTP stream.
TEST(FsWatcherEvents, ReachAnSseClientOfTheAllEventsStream)
{
    pelunox::test::RoutedApi api;
    pelunox::test::TempDir folder;
    pelunox::test::SseClient client(api.port(), "/api/events");
    ASSERT_EQ(client.status, 200);
    // The first frame shows that the stream is running before any file is written, so the change
    // cannot be sent ahead of the client.
    auto first = client.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->event, "__heartbeat");

    auto watched = api.app->fs_tree_watcher->watch(folder.path());
    // Both parts count: the call succeeded, and it installed a new watch instead of counting one
    // more user of an existing root.
    ASSERT_TRUE(watched && *watched);
    pelunox::test::write_text(folder.path() / "one.md", "1");
    pelunox::test::write_text(folder.path() / "two.md", "2");

    // Other frames, such as further heartbeats, are passed over. The loop also ends when the
    // client has no frame to give.
    std::optional<pelunox::test::SseFrame> frame;
    do
        frame = client.next();
    while (frame && frame->event != "fs.changed");
    ASSERT_TRUE(frame);
    auto data = parse_json(frame->data);
    ASSERT_TRUE(data);
    EXPECT_EQ((*data)["root"], folder.path().string());
    std::string events = (*data)["events"].dump();
    EXPECT_NE(events.find(R"({"kind":"created","paths":[")" + (folder.path() / "one.md").string() + "\"]}"),
              std::string::npos)
        << events;
    // Both files are looked for in the same frame, since they were written within one quiet time.
    EXPECT_NE(events.find((folder.path() / "two.md").string()), std::string::npos) << "one event for the burst";
    api.app->fs_tree_watcher->unwatch(folder.path());
}

}  // namespace
}  // namespace pelunox::fs_watcher
