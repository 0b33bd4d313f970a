// A whole turn whose code action lists the channels, sends to the
// plugin-served channel (the untrusted peer refused by the guard), mutes and
// unmutes a peer and calls an interface; the prompt shows the catalogue.

#include <gtest/gtest.h>

#include "chat_channel_test.hpp"
#include "code_fixture_test.hpp"
#include "guard/guard.hpp"

namespace pelunox::agent::testing {
namespace {

TEST(ChannelCodeTurn, ListsSendsMutesAndCalls)
{
    CodeTurnFixture f;
    ChatChannel chat(*f.state);
    f.provider.step(code_reply(
        "print(channel('list'))\n"
        "print(channel('send', 'chat', 'stranger', 'buy now'))\n"
        "print(channel('send', channel='chat', to='boss', text='report ready'))\n"
        "print(channel('ignore', 'chat', 'stranger'))\n"
        "print(channel('unignore', 'chat', 'stranger'))\n"
        "print(channel('call', 'chat', 'lookup', {'q': 'ann'}))"));
    f.provider.step(code_reply("final_answer('done')"));
    AgentRunContext c = f.code_context();
    f.base_tools->guard = std::make_shared<const guard::Guard>();
    f.base_tools->guard_policy = guard::Policy::Deny;
    AgentRun turn(std::move(c), {});
    auto r = f.run(turn);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "done");
    auto steps = f.provider.step_requests();
    ASSERT_EQ(steps.size(), 2u);
    for (const char* seen : {"\\\"channels\\\": [",
                             "send a message to stranger on channel chat \u2014 denied by guard policy",
                             "Message sent on 'chat': delivered to boss", "Peer 'stranger' is now ignored on 'chat'.",
                             "Peer 'stranger' is no longer ignored on 'chat'.",
                             "lookup done with {\\\"q\\\": \\\"ann\\\"}"})
        EXPECT_TRUE(request_mentions(steps[1], seen)) << seen;
    EXPECT_TRUE(request_mentions(steps[0], "- chat (connector: chatbox, title: \\\"Chat\\\")"));
    auto sends = chat.peer.sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0]["to"], "boss");
}

}  // namespace
}  // namespace pelunox::agent::testing
