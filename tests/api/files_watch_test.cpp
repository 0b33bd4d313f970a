// POST /api/fs/watch with an event-stream client on /api/events: one
// "fs.changed" per burst, about 300 ms after its last change; watch counts.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "api/files_fixture.hpp"

using namespace pelunox;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct WatchApi : test::FilesApi {
    std::unique_ptr<test::SseClient> sse;

    void SetUp() override
    {
        sse = std::make_unique<test::SseClient>(api.port(), "/api/events");
        ASSERT_EQ(sse->next()->event, "__heartbeat");
    }
    // The next "fs.changed" payload (heartbeats skipped), or null when the
    // stream ends. A read waits for the next frame, so tests that expect
    // silence make a later change elsewhere and check that it comes first.
    Json next_change()
    {
        while (auto f = sse->next()) {
            if (f->event == "fs.changed")
                return *parse_json(f->data);
        }
        return nullptr;
    }
    std::string watch(const std::string& path, bool unwatch = false)
    {
        return post("/api/fs/watch", {{"path", path}, {"unwatch", unwatch}}).body;
    }
};

const std::string kInstalled = R"({"ok":true,"watching":true,"installed":true})";
const std::string kCounted = R"({"ok":true,"watching":true,"installed":false})";
const std::string kStopped = R"({"ok":true,"watching":false})";

TEST_F(WatchApi, OneEventPerBurstAfterTheQuietTime)
{
    fs::create_directories(at("w/deep/er"));
    fs::create_directory_symlink(at("w"), at("via-link"));
    EXPECT_EQ(watch(text("via-link")), kInstalled);
    EXPECT_EQ(watch(text("w")), kCounted);

    for (auto name : {"a", "b", "c"})
        test::write_text(at("w/deep/er/") += name, "x");
    fs::rename(at("w/deep/er/a"), at("w/deep/er/renamed"));
    auto last_change = Clock::now();
    Json change = next_change();
    auto waited = Clock::now() - last_change;
    ASSERT_TRUE(change.is_object());
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::milliseconds(2000));
    EXPECT_EQ(change["root"], text("via-link"));
    std::set<std::string> kinds;
    std::set<std::string> paths;
    for (const auto& e : change["events"]) {
        kinds.insert(e["kind"].get<std::string>());
        for (const auto& p : e["paths"])
            paths.insert(p.get<std::string>());
    }
    EXPECT_TRUE(kinds.count("created"));
    EXPECT_TRUE(kinds.count("renamed")) << change.dump();
    for (auto name : {"a", "b", "c", "renamed"})
        EXPECT_TRUE(paths.count(text("via-link/deep/er/") + name)) << name << " in " << change.dump();
    // The burst gave one event only: the next one is the next change's.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    test::write_text(at("w/sentinel"), "x");
    EXPECT_EQ(next_change()["events"][0]["paths"][0], text("via-link/sentinel"));

    // One unwatch keeps the folder watched; the second ends it.
    EXPECT_EQ(watch(text("w"), true), kStopped);
    test::write_text(at("w/again"), "x");
    EXPECT_EQ(next_change()["root"], text("via-link"));
    EXPECT_EQ(watch(text("w"), true), kStopped);
    test::write_text(at("w/after"), "x");
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    // Nothing came for w: the next event is the other folder's.
    fs::create_directories(at("other"));
    EXPECT_EQ(watch(text("other")), kInstalled);
    test::write_text(at("other/f"), "x");
    EXPECT_EQ(next_change()["root"], text("other"));
    EXPECT_EQ(watch(text("w"), true), kStopped);
}

TEST_F(WatchApi, Refusals)
{
    EXPECT_EQ(watch(""), R"({"ok":false,"error":"path is required"})");
    auto missing = post("/api/fs/watch", {{"path", text("missing")}});
    EXPECT_EQ(missing.status, 404u);
    EXPECT_TRUE(missing.body.starts_with(R"({"ok":false,"error":"watcher subscribe failed: )")) << missing.body;
    EXPECT_EQ(post("/api/fs/watch", {{"unwatch", true}}).status, 422u);
    // Nothing was registered for the missing folder.
    fs::create_directories(at("missing"));
    EXPECT_EQ(watch(text("missing")), kInstalled);
    EXPECT_EQ(watch(text("missing"), true), kStopped);
}

}  // namespace
