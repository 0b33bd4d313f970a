// Sending a chat message when the session store cannot write: the failure
// says so, and no turn is started. The session writes of a send, a turn's
// set-up, a new title and a turn's end leave the session store's mutex free
// while they go to the disk.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "chat/queue.hpp"
#include "chat/send.hpp"
#include "chat/title.hpp"
#include "chat/turn_harness_test.hpp"
#include "chat/turn_prepare.hpp"
#include "stores/files.hpp"
#include "stores/ids.hpp"
#include "stores/session_store.hpp"
#include "stores/stalled_write.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::chat;
using namespace pelunox::chat::testing;

// Checks how chat writes sessions to the disk: a send that cannot make its session reports it and
// starts nothing, and a slow write does not hold up other sessions. The second test runs each kind
// of write on its own thread, stalls it at the disk, and changes another session meanwhile. The
// stall is then released, the threads are joined, and the result is read back from the files. That
// order matters, since a change that ends only after the release proves nothing.
TEST(ChatSend, ASessionThatCannotBeMadeIsAFailure)
{
    TurnWorld w;
    // The sessions folder becomes a plain file, so no session can be made.
    auto dir = w.app->sessions().lock()->dir();
    // The path must be free before a plain file can take the folder's name.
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

TEST(ChatSend, ItsSessionWritesLetTheStoresMutexGoWhileTheyAreWritten)
{
    struct Row {
        const char* name;
        // What is written, given the session it may write to (another is
        // made by the send), and what shows it on the disk afterwards.
        std::function<void(TurnWorld&, const TurnWorld::Chat&)> write;
        std::function<void(TurnWorld&, const TurnWorld::Chat&)> check;
    };
    const std::vector<Row> rows = {
        {"a session made by a send",
         [](TurnWorld& w, const TurnWorld::Chat&) {
             SendRequest req;
             req.content = "hello";
             (void)w.sync(send(w.state, req));
         },
         [](TurnWorld& w, const TurnWorld::Chat& x) {
             bool made = false;
             // Passes over the two sessions the test made itself, leaving the one the send
             // created.
             for (const auto& s : w.app->sessions().lock()->list_sessions(""))
                 if (s.id != x.sid && s.title != "Y")
                     made = std::filesystem::exists(w.app->sessions().lock()->dir() / (s.id + ".json"));
             EXPECT_TRUE(made);
         }},
        {"a turn's set-up",
         [](TurnWorld& w, const TurnWorld::Chat& x) {
             auto args = w.args_for(x, "Hello");
             (void)w.sync([&]() -> asio::awaitable<size_t> {
                 // prepare_turn needs the session's cancel flag and token, so they are registered
                 // first; the entry is removed again once the set-up is done.
                 auto [flag, token] = w.state.cancel_flags->start_with_token(x.sid);
                 auto p = co_await prepare_turn(w.state, args, flag, token);
                 co_return p.memory.size();
             }());
             w.state.cancel_flags->remove(x.sid);
         },
         [](TurnWorld& w, const TurnWorld::Chat& x) {
             // Reads the file itself and not the store, whose memory could hold the new state
             // without its having been written.
             auto file = stores::read_session_file(w.app->sessions().lock()->dir() / (x.sid + ".json"));
             ASSERT_TRUE(file.content.session);
             EXPECT_EQ(file.content.session->state, models::SessionState::Working);
             EXPECT_EQ(file.content.session->agent, "build");
         }},
        {"a new title",
         [](TurnWorld& w, const TurnWorld::Chat& x) {
             // The title reply is queued before the call that asks the model for it.
             w.model.step(plain_answer("Greetings Exchanged"));
             w.sync(refine_session_title(w.state, x.sid, "Hello", "openai", "test-model", "sk-test",
                                         w.model.server.url("/v1")));
         },
         [](TurnWorld& w, const TurnWorld::Chat& x) {
             auto file = stores::read_session_file(w.app->sessions().lock()->dir() / (x.sid + ".json"));
             ASSERT_TRUE(file.content.session);
             EXPECT_EQ(file.content.session->title, "Greetings Exchanged");
         }},
        {"a turn's end", [](TurnWorld& w, const TurnWorld::Chat& x) { end_turn(w.state, x.sid); },
         [](TurnWorld& w, const TurnWorld::Chat& x) {
             auto file = stores::read_session_file(w.app->sessions().lock()->dir() / (x.sid + ".json"));
             ASSERT_TRUE(file.content.session);
             EXPECT_EQ(file.content.session->state, models::SessionState::Idle);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TurnWorld w;
        const auto x = w.prepare("Hello");
        // Made before the stall is set, so that its own creation is not held.
        const std::string y = w.app->sessions().lock()->create_session("Y", "", w.work_dir().string())->id;
        // Stalls writes of every session but y. A send makes a session whose id is not known
        // beforehand, so the filter names the one to let through.
        test::StalledWrite stall(test::session_files([&](const std::string& id) { return id != y; }));
        std::jthread writer([&] { row.write(w, x); });
        if (!stall.wait_stalled()) {
            // FAIL returns from the test, and the jthread's destructor then joins the writer;
            // releasing first keeps a write that stalls late from blocking that join.
            stall.release();
            FAIL() << "no session write came";
        }
        // Another session's change while the write is stalled.
        test::ChangeBeside other([&] { EXPECT_TRUE(w.app->sessions().lock()->add_message(y, "user", "beside", {})); });
        // Must be read before the release: afterwards the other change can end even if it had been
        // waiting for the mutex.
        const bool went_on = other.ended();
        stall.release();
        other.join();
        writer.join();
        EXPECT_TRUE(went_on) << "another session's change waited for the stalled write";
        // Runs after the writer has been joined, so its file is complete.
        row.check(w, x);
    }
}
