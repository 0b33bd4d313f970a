#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "events/bus.hpp"
#include "services/turn_services.hpp"
#include "stores/session_store.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_dir.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {
namespace {

TEST(ToolsObject, ResolvePath)
{
    Tools with = Tools::make({std::filesystem::path("/work/ws"), std::nullopt}, nullptr, "s", "m");
    Tools without = Tools::make({}, nullptr, "s", "m");
    EXPECT_EQ(with.resolve_path("/etc/x"), "/etc/x");
    // The result is joined, not normalised: the ".." stays in the text. Code that compares
    // resolved paths must not expect /work/ws/b.txt here.
    EXPECT_EQ(with.resolve_path("a/../b.txt"), "/work/ws/a/../b.txt");
    EXPECT_EQ(without.resolve_path("a/b.txt"), "a/b.txt");
}

TEST(ToolsObject, TruncateCountsCharacters)
{
    EXPECT_EQ(truncate_str("hello", 5), "hello");
    EXPECT_EQ(truncate_str("hello", 4), "hell\u2026");
    // These letters take two bytes each in UTF-8, so keeping four of them (8 bytes) shows that the
    // limit counts characters. The ellipsis comes on top of the limit.
    EXPECT_EQ(truncate_str("سلام دنیا", 4), "سلام\u2026");
    EXPECT_EQ(truncate_str("", 0), "");
}

TEST(ToolsObject, CopiesShareTurnStateButNotIds)
{
    Tools a = Tools::make({}, nullptr, "s1", "m1");
    EXPECT_FALSE(a.interrupted());
    // The flag has to be in place before `b` is copied: the copies share the flag because they
    // hold the same pointer, while the ids are plain values.
    a = std::move(a).with_interrupt(std::make_shared<std::atomic<bool>>(false));
    Tools b = a;
    b.session_id = "other";
    b.computer_approved->store(true);
    b.interrupt->store(true);
    EXPECT_TRUE(a.computer_approved->load());
    EXPECT_TRUE(a.interrupted());
    EXPECT_EQ(a.session_id, "s1");
}

TEST(ToolsObject, QueuedImagesAreTakenOnceInPushOrderFromEveryCopy)
{
    Tools native = Tools::make({}, nullptr, "s1", "m1");
    Tools code = native;  // a code action's copy of the turn's tools
    code.push_pending_image("computer_screenshot", "data:image/png;base64,AA==");
    native.push_pending_image("media_thumbnail", "data:image/jpeg;base64,BB==");
    PendingImages want = {{"computer_screenshot", "data:image/png;base64,AA=="},
                          {"media_thumbnail", "data:image/jpeg;base64,BB=="}};
    // One copy takes what both pushed, and taking empties the shared queue, so `code` finds
    // nothing afterwards.
    EXPECT_EQ(native.take_pending_images(), want);
    EXPECT_TRUE(code.take_pending_images().empty());
    EXPECT_TRUE(Tools::make({}, nullptr, "s2", "m2").take_pending_images().empty());
}

TEST(ToolsObject, RunningPartAndTodoEvents)
{
    test::TempDir dir;
    auto state = ::pelunox::test::plugged_app(dir.path() / "data");
    auto rx = events::subscribe(state->events, "s1");
    Tools t = Tools::make({}, services::make_turn_services(state), "s1", "m1");

    t.emit_tool_running("write_file", "   ");
    Tools no_msg = Tools::make({}, services::make_turn_services(state), "s1", "");
    no_msg.emit_tool_running("write_file", "a.txt");
    // Covers both calls above: a blank argument and an empty message id each keep the event from
    // being published.
    EXPECT_EQ(rx.try_next(), nullptr);

    t.emit_tool_running("write_file", "a.txt");
    auto ev = rx.try_next();
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->type, "message.part");
    const Json& part = ev->data["part"];
    EXPECT_EQ(part.dump(), R"({"type":"tool","id":"running-write-file-a.txt","name":"write_file","state":"running","input":{"path":"a.txt"},"file":"a.txt"})");

    // Three good items, one without content, one given as an array.
    Json todos = Json::parse(R"([{"content":"a","status":"in_progress","priority":"high"},
        {"content":"b"}, {"status":"pending"}, {"content":"c","status":"someday"}, ["d","completed"]])");
    // The item without content is dropped and the later ones move up, so stored[2] is "c" and
    // stored[3] comes from the array ["d","completed"].
    EXPECT_EQ(t.todowrite(todos), "Updated 4 todos");
    auto stored = state->sessions().lock()->get_todos("s1");
    ASSERT_EQ(stored.size(), 4u);
    // Item "b" gave neither status nor priority and gets the defaults; the unknown status
    // "someday" below is kept as given.
    EXPECT_EQ(stored[1].status, "pending");
    EXPECT_EQ(stored[1].priority, "medium");
    EXPECT_EQ(stored[2].status, "someday");
    EXPECT_EQ(stored[3].content, "d");
    ev = rx.try_next();
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->type, "todo.updated");
    EXPECT_EQ(ev->data["todos"][0].dump(), R"({"content":"a","status":"in_progress","priority":"high"})");

    EXPECT_EQ(t.todowrite(Json::object()), "Updated 0 todos");
    EXPECT_TRUE(state->sessions().lock()->get_todos("s1").empty());
    EXPECT_EQ(t.todowrite(Json::array()), "Updated 0 todos");
}

}  // namespace
}  // namespace pelunox::tools
