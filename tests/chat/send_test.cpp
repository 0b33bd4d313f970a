// Sending a chat message when the session store cannot write: the failure
// says so, and no turn is started.

#include <gtest/gtest.h>

#include "chat/send.hpp"
#include "chat/turn_harness_test.hpp"
#include "stores/session_store.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::chat;
using namespace pelunox::chat::testing;

TEST(ChatSend, ASessionThatCannotBeMadeIsAFailure)
{
    TurnWorld w;
    // The sessions folder becomes a plain file, so no session can be made.
    auto dir = w.app->sessions().lock()->dir();
    std::filesystem::remove_all(dir);
    test::write_text(dir, "not a folder");

    SendRequest req;
    req.content = "hello";
    auto got = w.sync(send(w.state, req));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().to_string().starts_with("could not create the session: ")) << got.error().to_string();
    EXPECT_TRUE(w.app->sessions().lock()->list_sessions("").empty());
    EXPECT_EQ(w.model.requests(ModelScript::Kind::Goal).size(), 0u);
}
