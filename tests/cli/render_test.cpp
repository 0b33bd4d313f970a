// In-process pieces of the front end that need a runtime: the agent-turn
// renderer against events emitted on the bus (what reaches standard output,
// and that other followers of the session keep their queues), and
// stream_pure's answer to an error event.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/app_state.hpp"
#include "cli/cmd/render_session.hpp"
#include "cli/cmd/stream_direct.hpp"
#include "cli/runtime.hpp"
#include "cli/term_text.hpp"
#include "events/bus.hpp"
#include "support/openai_payloads.hpp"
#include "support/plugged_app.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::cli {
namespace {

using namespace std::chrono_literals;

// Standard output goes to a file while it lives.
class CapturedStdout {
public:
    CapturedStdout() : file_(dir_.path() / "out")
    {
        // Text still buffered from before must go out to the real standard output; flushed after
        // the dup2 it would land in the file.
        std::fflush(stdout);
        saved_ = ::dup(1);
        int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::close(fd);
    }
    ~CapturedStdout() { restore(); }
    std::string text()
    {
        // Ends the capture before reading: the flush in restore() is what brings the last buffered
        // text into the file. Anything printed later is no longer captured.
        restore();
        std::ifstream in(file_);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    void restore()
    {
        // -1 means already restored, so the destructor does nothing after text() has run.
        if (saved_ < 0)
            return;
        // Flushed while descriptor 1 is still the file, or the captured tail would appear on the
        // real output.
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
        saved_ = -1;
    }
    // Must stay above file_: members are initialized in declaration order, and file_ is built from
    // this path.
    test::TempDir dir_;
    std::filesystem::path file_;
    int saved_ = -1;
};

// The message id matches the "m1" passed to render_session below.
Json part(const std::string& type, const std::string& text)
{
    return Json{{"message_id", "m1"}, {"part", Json{{"type", type}, {"text", text}}}};
}

TEST(CliRender, ShowsEachAnswerOnceAndLeavesOtherFollowers)
{
    test::TempDir dir;
    auto app = ::pelunox::test::plugged_app(dir.path());
    OwnRuntime runtime;
    RuntimeScope scope(runtime.executor());
    chat::ChatRuntime state = chat::ChatRuntime::create(app, runtime.executor());
    // Subscribed before anything is emitted, so its queue can be counted from the first event on.
    events::Receiver other = events::subscribe(app->events, "s1");

    CapturedStdout out;
    // The events come from a second thread because block_on holds this one until the renderer
    // returns.
    std::thread turn([&] {
        // Wait until the renderer has subscribed too.
        while (events::target_count(app->events) == 0 || other.mailbox().use_count() == 0)
            std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(100ms);
        events::emit(app->events, "s1", "message.part", part("reasoning_delta", "thinking"));
        // "Hel" and "lo" are shown as they arrive, so the whole "Hello" that follows must be
        // skipped. " again" had no deltas and is printed from its whole part, which gives "Hello
        // again".
        events::emit(app->events, "s1", "message.part", part("text_delta", "Hel"));
        events::emit(app->events, "s1", "message.part", part("text_delta", "lo"));
        events::emit(app->events, "s1", "message.part", part("reasoning", "thinking"));
        events::emit(app->events, "s1", "message.part", part("text", "Hello"));
        // A type that is a number, with no message id: the renderer must get past it and print
        // nothing.
        events::emit(app->events, "s1", "message.part", Json{{"part", Json{{"type", 3}}}});
        events::emit(app->events, "s1", "message.part", part("text", " again"));
        events::emit(app->events, "s1", "message.part", part("reasoning", "unstreamed thought"));
        events::emit(app->events, "s1", "session.idle", Json::object());
    });
    block_on(cmd::render_session(state, "s1", "m1"));
    turn.join();
    // text() puts standard output back before the comparison, so a failure report is not swallowed
    // by the file.
    EXPECT_EQ(out.text(), "Hello again\n") << "deltas shown once, whole parts after them skipped, no reasoning";

    events::emit(app->events, "s1", "todo.updated", Json::object());
    EXPECT_FALSE(other.ended());
    size_t seen = 0;
    while (auto e = other.try_next())
        ++seen;
    EXPECT_EQ(seen, 10u) << "the other follower got every event, the later one included";
}

TEST(CliRender, StreamPureReturnsAnErrorEventsError)
{
    pelunox::test::ScriptedServer server;
    // The first reply breaks off with an error event after some text, the second is complete; each
    // stream_pure call below uses up one, in this order.
    server.push(pelunox::test::Reply::openai_sse(
        {pelunox::test::content_payload("half an"), R"({"error":{"message":"cut off"}})"}, false));
    server.push(pelunox::test::Reply::openai_sse(
        {pelunox::test::content_payload("whole"), pelunox::test::usage_payload(3, 4)}));
    llm::LlmConfig config;
    config.provider = "local";
    config.model = "m";
    config.api_key = "k";
    config.base_url = server.url("/v1");
    auto cut = cli::block_on(cmd::stream_pure(config, "sys", "user"));
    // The call must fail as a whole although "half an" had already arrived, and error() may only
    // be read once this has been checked.
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message(), "cut off");
    // The same config again: an earlier error must not affect the next call. The 4 checked below
    // is the second argument of usage_payload.
    auto whole = cli::block_on(cmd::stream_pure(config, "sys", "user"));
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_EQ(whole->text, "whole");
    EXPECT_EQ(whole->usage.output, 4u);
}

TEST(CliRender, OutsideTextOnAConsoleShowsNoControls)
{
    // With true the escape byte must go but the newline stays; with false the text comes back byte
    // for byte. The z also ends the \x07 escape, which would take in a following hex digit: with a
    // b there it would read as \x7b.
    EXPECT_EQ(for_terminal("a\x1b]52;c;x\x07z\nb", true).find('\x1b'), std::string::npos);
    EXPECT_NE(for_terminal("a\nb", true).find('\n'), std::string::npos);
    EXPECT_EQ(for_terminal("a\x1b[2Jb", false), "a\x1b[2Jb");
}

}  // namespace
}  // namespace pelunox::cli
