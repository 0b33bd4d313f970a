// The journal beside a large session file: a change is appended to it and
// the session file stays as it was; every reader sees the change; the
// journal goes into the file when the session is let go or the store starts;
// a journal cut short, or left behind by a fold that replaced its file, is
// read for what it holds and no more; and a writer killed after the append,
// after the fold's temporary file or after the fold's rename loses nothing it
// had reported done.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "stores/session_journal.hpp"
#include "stores/session_record.hpp"
#include "stores/session_store.hpp"
#include "session_test_util.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::stores;
using namespace pelunox::test;
namespace fs = std::filesystem;

namespace {

// The content of the first message: enough that the file is a large one.
const std::string kBig(kRecordFileThreshold + 1000, 'x');

// A folder with one session whose file is past the journal's threshold.
struct LargeSession {
    TempDir tmp;
    fs::path dir = tmp.path() / "sessions";
    std::string sid;

    LargeSession()
    {
        SessionStore store(dir);
        auto s = store.create_session("Long", "ws1", "/p");
        EXPECT_TRUE(s);
        sid = s->id;
        EXPECT_TRUE(store.add_message(sid, "user", kBig, {}));
    }
    fs::path file() const { return dir / (sid + ".json"); }
    fs::path journal() const { return dir / (sid + ".journal"); }
};

std::vector<std::string> contents(const std::vector<models::Message>& messages)
{
    std::vector<std::string> out;
    for (const auto& m : messages)
        out.push_back(m.content == kBig ? "big" : m.content);
    return out;
}

// What a reader of the folder alone sees of the session.
std::vector<std::string> read_contents(const fs::path& file)
{
    auto snap = read_session_file(file);
    EXPECT_TRUE(snap.error.empty()) << snap.error;
    return contents(snap.content.messages.value_or(std::vector<models::Message>{}));
}

}  // namespace

TEST(SessionJournal, ChangesOfALargeSessionGoToItsJournalUntilItIsLetGo)
{
    LargeSession f;
    SessionStore store(f.dir);
    const std::string before = read_file(f.file());
    ASSERT_TRUE(store.add_message(f.sid, "user", "one", {}));
    auto two = store.add_message(f.sid, "assistant", "two", {});
    ASSERT_TRUE(two);
    ASSERT_TRUE(store.update_message(f.sid, two->id, {{"content", Json("two, edited")}}));
    ASSERT_TRUE(store.update_todos(f.sid, {models::Todo{"write it", "pending", "high"}}));
    ASSERT_TRUE(store.update_session(f.sid, {{"title", Json("Renamed")}}));

    EXPECT_EQ(read_file(f.file()), before) << "the session file was rewritten";
    ASSERT_TRUE(fs::exists(f.journal()));
    EXPECT_LT(fs::file_size(f.journal()), 8192u);
    EXPECT_FALSE(fs::exists(f.dir / (f.sid + ".session")));

    // A reader of the folder sees every change, record and todos included.
    const std::vector<std::string> expected = {"big", "one", "two, edited"};
    EXPECT_EQ(read_contents(f.file()), expected);
    {
        auto snap = read_session_file(f.file());
        ASSERT_TRUE(snap.content.session && snap.content.todos);
        EXPECT_EQ(snap.content.session->title, "Renamed");
        EXPECT_EQ(snap.content.session->message_count, 3u);
        ASSERT_EQ(snap.content.todos->size(), 1u);
    }
    // A process started now folds the journal in, and this store follows.
    std::string folded;
    {
        SessionStore other(f.dir);
        EXPECT_FALSE(fs::exists(f.journal()));
        folded = read_file(f.file());
        EXPECT_EQ(contents(other.get_messages(f.sid)), expected);
        EXPECT_EQ(other.get_session(f.sid)->title, "Renamed");
        EXPECT_EQ(other.get_session(f.sid)->message_count, 3u);
        ASSERT_EQ(other.get_todos(f.sid).size(), 1u);
        EXPECT_EQ(other.get_todos(f.sid)[0].content, "write it");
        auto page = other.latest_page(f.sid, 2);
        ASSERT_TRUE(page);
        EXPECT_EQ(contents(page->messages), (std::vector<std::string>{"one", "two, edited"}));
        EXPECT_EQ(page->total, 3u);
    }

    // Removing messages is a change like any other.
    ASSERT_TRUE(store.truncate_messages(f.sid, two->id));
    EXPECT_EQ(read_contents(f.file()), (std::vector<std::string>{"big", "one"}));
    EXPECT_EQ(read_file(f.file()), folded);
    EXPECT_TRUE(fs::exists(f.journal()));

    // Let go, the file holds it all and the journal is gone.
    EXPECT_EQ(store.let_go_idle(std::chrono::steady_clock::duration::zero()), 1u);
    EXPECT_FALSE(fs::exists(f.journal()));
    Json doc = read_json(f.file());
    ASSERT_EQ(doc["messages"].size(), 2u);
    EXPECT_EQ(doc["messages"][1]["content"], "one");
    EXPECT_EQ(doc["session"]["title"], "Renamed");
    EXPECT_EQ(doc["session"]["message_count"], 2);
    EXPECT_EQ(doc["todos"][0]["content"], "write it");
    EXPECT_EQ(contents(store.get_messages(f.sid)), (std::vector<std::string>{"big", "one"}));
}

TEST(SessionJournal, AStartFoldsTheJournalAStoppedProcessLeft)
{
    LargeSession f;
    {
        SessionStore store(f.dir);
        ASSERT_TRUE(store.add_message(f.sid, "user", "one", {}));
        ASSERT_TRUE(store.add_message(f.sid, "user", "two", {}));
        // Killed here: what the journal holds is in no session file yet.
        store.clear_all();
    }
    ASSERT_TRUE(fs::exists(f.journal()));
    SessionStore store(f.dir);
    EXPECT_FALSE(fs::exists(f.journal()));
    EXPECT_FALSE(store.holds_messages(f.sid));
    EXPECT_EQ(read_contents(f.file()), (std::vector<std::string>{"big", "one", "two"}));
    EXPECT_EQ(store.get_session(f.sid)->message_count, 3u);
    // A journal whose session file is gone goes with it.
    write_file(f.dir / "gone.journal", "{}\n");
    SessionStore again(f.dir);
    EXPECT_FALSE(fs::exists(f.dir / "gone.journal"));
}

// A journal read by a store and by a reader of the file alone: each stops at
// the same place, and a store writing after it cuts what did not read off.
TEST(SessionJournal, AJournalIsReadAsFarAsItReadsWhole)
{
    struct Case {
        const char* name;
        std::string tail;  // appended after a journal of "one" and "two"
        std::vector<std::string> seen;
    };
    const std::string three =
        R"({"keep":3,"messages":[{"id":"m3","session_id":"S","role":"user","content":"three","created_at":"2026-01-01T00:00:00+00:00"}],"todos":[]})";
    const std::vector<Case> cases = {
        {"a change cut short", three.substr(0, three.size() / 2), {"big", "one", "two"}},
        {"a change without its line end", three, {"big", "one", "two"}},
        {"a change keeping more than there is", R"({"keep":9,"messages":[],"todos":[]})" "\n" + three + "\n",
         {"big", "one", "two"}},
        {"a whole change", three + "\n", {"big", "one", "two", "three"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LargeSession f;
        SessionStore store(f.dir);
        ASSERT_TRUE(store.add_message(f.sid, "user", "one", {}));
        ASSERT_TRUE(store.add_message(f.sid, "user", "two", {}));
        // Another process's last append, as a crash left it.
        std::string tail = c.tail;
        for (size_t at; (at = tail.find("\"S\"")) != std::string::npos;)
            tail.replace(at, 3, "\"" + f.sid + "\"");
        write_file(f.journal(), read_file(f.journal()) + tail);
        EXPECT_EQ(read_contents(f.file()), c.seen);

        // A store that writes on goes on from what read, over what did not.
        std::vector<std::string> after = c.seen;
        after.push_back("four");
        ASSERT_TRUE(store.add_message(f.sid, "user", "four", {}));
        EXPECT_EQ(contents(store.get_messages(f.sid)), after);
        EXPECT_EQ(read_contents(f.file()), after);
        if (c.seen.back() != "three")
            EXPECT_EQ(read_file(f.journal()).find(tail), std::string::npos);
        SessionStore other(f.dir);
        EXPECT_EQ(contents(other.get_messages(f.sid)), after);
    }
}

TEST(SessionJournal, AJournalOfAnotherFileIsIgnored)
{
    LargeSession f;
    {
        SessionStore store(f.dir);
        ASSERT_TRUE(store.add_message(f.sid, "user", "one", {}));
        const std::string journal = read_file(f.journal());
        // A fold replaced the file, then stopped before removing the journal.
        store.let_go_idle(std::chrono::steady_clock::duration::zero());
        ASSERT_FALSE(fs::exists(f.journal()));
        write_file(f.journal(), journal);
    }
    EXPECT_EQ(read_contents(f.file()), (std::vector<std::string>{"big", "one"}));
    SessionStore store(f.dir);
    EXPECT_EQ(contents(store.get_messages(f.sid)), (std::vector<std::string>{"big", "one"}));
    EXPECT_FALSE(fs::exists(f.journal())) << "the stale journal stays";
}

// Changes too large for the journal, and a journal grown large, write the
// whole file.
TEST(SessionJournal, LargeChangesAndALargeJournalWriteTheWholeFile)
{
    LargeSession f;
    SessionStore store(f.dir);
    auto first = store.get_messages(f.sid).front();
    // An edit of the first message would put the whole history in the journal.
    ASSERT_TRUE(store.add_message(f.sid, "user", "one", {}));
    ASSERT_TRUE(fs::exists(f.journal()));
    ASSERT_TRUE(store.update_message(f.sid, first.id, {{"content", Json(kBig + "y")}}));
    EXPECT_FALSE(fs::exists(f.journal()));
    EXPECT_EQ(read_json(f.file())["messages"].size(), 2u);

    // Appends until the journal passes half the file: then a fold.
    const size_t file_size = fs::file_size(f.file());
    const std::string chunk(8000, 'c');
    size_t appended = 0;
    bool folded = false;
    for (int i = 0; i < 100 && !folded; ++i) {
        ASSERT_TRUE(store.add_message(f.sid, "user", chunk, {}));
        appended += chunk.size();
        folded = !fs::exists(f.journal());
    }
    EXPECT_TRUE(folded);
    const size_t limit = std::max<size_t>(kRecordFileThreshold, file_size / 2);
    EXPECT_GE(appended, limit * 8 / 10);
    EXPECT_LE(appended, limit + chunk.size());
    EXPECT_EQ(read_json(f.file())["messages"].size(), store.get_messages(f.sid).size());
}

TEST(SessionJournal, ContentHashIsFixed)
{
    // The hash a journal names must read the same in every later build.
    EXPECT_EQ(content_hash(""), content_hash(std::string()));
    EXPECT_NE(content_hash("a"), content_hash("b"));
    std::string text(1000, 'x');
    const uint64_t h = content_hash(text);
    for (size_t at : {size_t{0}, size_t{31}, size_t{32}, size_t{500}, size_t{999}}) {
        std::string changed = text;
        changed[at] = 'y';
        EXPECT_NE(content_hash(changed), h) << at;
    }
    EXPECT_EQ(fmt::format("{:016x}", content_hash("The session file")), "5b9bb10a1f705df7");
}

// ---- a writer killed at each step ----

namespace {

// Runs `body` in a child process with PELUNOX_CRASH_AFTER_WRITE set; each
// message the child reports done is written to `done`, one line each.
template <typename F>
pid_t spawn_crashing(const std::string& crash_point, const fs::path& done, F body)
{
    pid_t pid = fork();
    if (pid == 0) {
        ::setenv("PELUNOX_CRASH_AFTER_WRITE", crash_point.c_str(), 1);
        int fd = ::open(done.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        auto report = [&](const std::string& line) {
            std::string l = line + "\n";
            (void)!::write(fd, l.data(), l.size());
        };
        int code = 1;
        try {
            code = body(report) ? 0 : 1;
        } catch (...) {
        }
        _exit(code);
    }
    return pid;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        out.push_back(text.substr(at, nl - at));
    return out;
}

}  // namespace

TEST(SessionJournal, AWriterKilledAtEachStepLosesNothingItReported)
{
    struct Case {
        const char* name;
        std::string point;  // "<sid>" stands for the session's id
        bool folds;         // the child folds after its appends
    };
    const std::vector<Case> cases = {
        {"after the journal is made", "<sid>.journal:1", false},
        {"after an append", "<sid>.journal:3", false},
        {"after the fold's temporary file", "<sid>.json.tmp.:1", true},
        {"after the fold's rename", "<sid>.json:2", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LargeSession f;
        std::string point = c.point;
        point.replace(point.find("<sid>"), 5, f.sid);
        const fs::path done = f.tmp.path() / "done";
        pid_t child = spawn_crashing(point, done, [&](auto report) {
            SessionStore store(f.dir);
            for (int i = 1; i <= 5; ++i) {
                if (!store.add_message(f.sid, "user", fmt::format("m{}", i), {}))
                    return false;
                report(fmt::format("m{}", i));
            }
            store.let_go_idle(std::chrono::steady_clock::duration::zero());
            report("folded");
            return true;
        });
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the crash point was never reached";
        const std::vector<std::string> reported = lines(read_file(done));
        if (c.folds) {
            ASSERT_EQ(reported.size(), 5u);
        } else {
            ASSERT_LT(reported.size(), 5u);
        }

        // Every message reported is there, in order, once; at most the one
        // whose write was under way when the kill came is there besides.
        std::vector<std::string> read = read_contents(f.file());
        ASSERT_FALSE(read.empty());
        EXPECT_EQ(read.front(), "big");
        read.erase(read.begin());
        ASSERT_GE(read.size(), reported.size());
        EXPECT_LE(read.size(), reported.size() + 1);
        for (size_t i = 0; i < read.size(); ++i)
            EXPECT_EQ(read[i], fmt::format("m{}", i + 1));

        SessionStore store(f.dir);
        EXPECT_EQ(contents(store.get_messages(f.sid)).size(), read.size() + 1);
        EXPECT_EQ(store.get_session(f.sid)->message_count, read.size() + 1);
        for (const auto& name : listing(f.dir))
            EXPECT_EQ(name.find(".corrupt-"), std::string::npos) << name;
        EXPECT_FALSE(fs::exists(f.journal()));
        // And the store goes on from there.
        ASSERT_TRUE(store.add_message(f.sid, "user", "after", {}));
        EXPECT_EQ(read_contents(f.file()).back(), "after");
    }
}

// Appends and folds, killed at random moments: whatever the moment, the
// folder reads whole and holds every message reported done.
TEST(SessionJournal, AWriterKilledAnywhereLeavesEveryReportedMessage)
{
    LargeSession f;
    const fs::path done = f.tmp.path() / "done";
    int next = 1;
    for (int round = 0; round < 5; ++round) {
        pid_t child = spawn_crashing("", done, [&](auto report) {
            SessionStore store(f.dir);
            for (int i = next;; ++i) {
                if (!store.add_message(f.sid, "user", fmt::format("m{}", i), {}))
                    return false;
                report(fmt::format("m{}", i));
                if (i % 7 == 0)
                    store.let_go_idle(std::chrono::steady_clock::duration::zero());
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(80 + 41 * round));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        const std::vector<std::string> reported = lines(read_file(done));
        std::vector<std::string> read = read_contents(f.file());
        ASSERT_FALSE(read.empty());
        read.erase(read.begin());
        ASSERT_GE(read.size(), reported.size()) << "round " << round;
        EXPECT_LE(read.size(), reported.size() + 1) << "round " << round;
        for (size_t i = 0; i < read.size(); ++i)
            ASSERT_EQ(read[i], fmt::format("m{}", i + 1)) << "round " << round;
        // What the next round's child writes follows what is there; the one
        // written but not reported counts as reported from now on.
        next = static_cast<int>(read.size()) + 1;
        if (read.size() > reported.size())
            write_file(done, read_file(done) + read.back() + "\n");
    }
    SessionStore after(f.dir);
    EXPECT_EQ(after.get_messages(f.sid).size(), static_cast<size_t>(next));
    for (const auto& name : listing(f.dir))
        EXPECT_EQ(name.find(".corrupt-"), std::string::npos) << name;
}
