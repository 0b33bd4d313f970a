// A turn's agent posts into a team room with the channel tool: the group
// runner that the turn set-up installs carries the post into the room, and
// the room's event stream shows it.

#include <gtest/gtest.h>

#include "api/chat_fixture.hpp"
#include "api/chat_provider.hpp"
#include "groups/group_store.hpp"

namespace pelunox::test {
namespace {

TEST(RoomFromATurn, ChannelGroupPostReachesTheRoomStream)
{
    ChatApi api;
    ChatProvider model("openai");
    const std::string provider_id = model.register_with(*api.app);
    ASSERT_EQ(api.call("POST", "/api/groups", R"({"id":"r","title":"Room"})").status, 200u);
    SseClient room(api.port(), "/api/groups/r/events");
    ASSERT_EQ(room.status, 200u);
    model.script({"channel", {{"operation", "group_post"}, {"group_id", "r"}, {"text", "hello room"}}});
    model.script({"final_answer", {{"answer", "posted"}}});
    const std::string sid = api.call_json("POST", "/api/sessions", "{}")["id"];
    Json body{{"session_id", sid}, {"content", "tell the room"}, {"provider_id", provider_id},
              {"model_id", "test-model"}, {"enabled_memory", false}};
    ASSERT_EQ(api.call("POST", "/api/chat", body.dump()).status, 200u);
    std::optional<SseFrame> f;
    do
        f = room.next(std::chrono::seconds(30));
    while (f && f->event != "group.message.new");
    ASSERT_TRUE(f);
    auto m = parse_json(f->data);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->at("role"), "channel");
    EXPECT_EQ(m->at("author"), "secretary");
    EXPECT_EQ(m->at("content"), "hello room");
    EXPECT_EQ(m->at("meta"), (Json{{"peer", ""}, {"peer_title", ""}, {"channel", ""}}));
    EXPECT_EQ(api.app->groups().lock()->list_messages("r").size(), 1u);
}

}  // namespace
}  // namespace pelunox::test
