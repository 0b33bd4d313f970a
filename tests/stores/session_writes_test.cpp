// The session store behind its callers' mutex (as the application holds
// it), told to let that mutex go while it writes for the callers that say
// so: a session's write and flush leave the mutex free for the other
// sessions, a change of the same session waits for the write under way, a
// caller's check and change under one hold of the mutex stay one while the
// session is being written, and many callers at once, on small and large
// sessions, routing keys, holds, deletions and let-go sessions, leave every
// file whole with every change in its order.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/locked.hpp"
#include "session_test_util.hpp"
#include "stores/session_record.hpp"
#include "stores/session_store.hpp"
#include "stores/stalled_write.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::stores;
using namespace pelunox::test;
namespace fs = std::filesystem;

namespace {

struct GatedStore {
    TempDir tmp;
    fs::path dir = tmp.path() / "sessions";
    Locked<SessionStore> sessions{SessionStore(dir)};

    GatedStore() { sessions.lock()->flush_without(sessions.mutex()); }

    models::Session make(const char* title)
    {
        auto s = sessions.lock()->create_session(title, "ws1", "/p");
        EXPECT_TRUE(s) << s.error().to_string();
        return *s;
    }
};

// Whether a temporary file of the session's write is in the folder.
bool write_under_way(const fs::path& dir, const std::string& id)
{
    std::error_code ec;
    for (fs::directory_iterator e(dir, ec); !ec && e != fs::directory_iterator(); e.increment(ec))
        if (e->path().filename().string().starts_with(id + ".json.tmp."))
            return true;
    return false;
}

std::vector<std::string> texts_of(const std::vector<models::Message>& messages)
{
    std::vector<std::string> out;
    for (const auto& m : messages)
        out.push_back(m.content.size() > 64 ? fmt::format("<{} bytes>", m.content.size()) : m.content);
    return out;
}

// What a reader of the folder alone finds of the session: its file with
// its journal and record file.
struct FolderHolds {
    std::optional<models::Session> session;
    std::vector<std::string> messages;
};
FolderHolds folder_holds(const fs::path& dir, const std::string& id)
{
    auto snap = read_session_file(dir / (id + ".json"));
    EXPECT_TRUE(snap.error.empty()) << snap.error;
    EXPECT_TRUE(snap.content.problem.empty()) << snap.content.problem;
    return {snap.content.session, texts_of(snap.content.messages.value_or(std::vector<models::Message>{}))};
}

// While one lives, this process may write no file past `bytes`: a write
// beyond is refused by the kernel (EFBIG), as a full disk refuses one.
struct FilesAtMost {
    rlimit was{};
    void (*was_signal)(int) = nullptr;
    explicit FilesAtMost(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &was);
        was_signal = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = was;
        limit.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    void lift()
    {
        ::setrlimit(RLIMIT_FSIZE, &was);
        ::signal(SIGXFSZ, was_signal);
    }
    ~FilesAtMost() { lift(); }
};

}  // namespace

TEST(SessionStoreWrites, AWriteLetsTheMutexGoAndTheSessionsNextChangeWaitsForIt)
{
    GatedStore f;
    const models::Session x = f.make("X");
    const models::Session y = f.make("Y");
    // Large enough that its write and flush take a while.
    const std::string big(32 << 20, 'a');

    std::atomic<bool> done{false};
    std::thread first([&] {
        SessionStore::WritesBeside beside;
        auto m = f.sessions.lock()->add_message(x.id, "user", big, {});
        EXPECT_TRUE(m) << m.error().to_string();
        done = true;
    });
    // The mutex taken while the temporary file of X's write is there: the
    // write runs without it.
    bool free_while_writing = false;
    while (!done && !free_while_writing) {
        if (!f.sessions.mutex().try_lock()) {
            std::this_thread::yield();
            continue;
        }
        free_while_writing = write_under_way(f.dir, x.id);
        f.sessions.mutex().unlock();
    }
    if (!free_while_writing) {
        first.join();
        FAIL() << "the mutex was held through the whole write";
    }

    // Meanwhile: another session's change goes on, and a change of X
    // waits for the write under way, then follows it.
    auto other = f.sessions.lock()->add_message(y.id, "user", "beside", {});
    auto next = f.sessions.lock()->add_message(x.id, "assistant", "after", {});
    first.join();
    ASSERT_TRUE(other) << other.error().to_string();
    ASSERT_TRUE(next) << next.error().to_string();

    EXPECT_EQ(folder_holds(f.dir, x.id).messages, (std::vector<std::string>{"<33554432 bytes>", "after"}));
    EXPECT_EQ(folder_holds(f.dir, x.id).session->message_count, 2u);
    EXPECT_EQ(folder_holds(f.dir, y.id).messages, (std::vector<std::string>{"beside"}));
    EXPECT_FALSE(write_under_way(f.dir, x.id));
}

TEST(SessionStoreWrites, ACheckAndAChangeUnderOneHoldStayOneWhileTheSessionIsWritten)
{
    GatedStore f;
    const models::Session x = f.make("");
    constexpr int kEach = 40;
    std::atomic<bool> stop{false};
    // Writes of X beside the mutex, one after another.
    std::thread writer([&] {
        SessionStore::WritesBeside beside;
        while (!stop)
            ASSERT_TRUE(f.sessions.lock()->add_message(x.id, "user", std::string(64 << 10, 'w'), {}));
    });
    // Two callers that each read the title and write it one longer under
    // one hold of the mutex: none of the lengthenings may be lost.
    std::vector<std::thread> callers;
    for (int t = 0; t < 2; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                auto store = f.sessions.lock();
                const std::string title = store->get_session(x.id)->title;
                ASSERT_TRUE(store->update_session(x.id, {{"title", Json(title + "+")}}));
            }
        });
    for (auto& c : callers)
        c.join();
    stop = true;
    writer.join();
    EXPECT_EQ(f.sessions.lock()->get_session(x.id)->title, std::string(2 * kEach, '+'));
    EXPECT_EQ(folder_holds(f.dir, x.id).session->title, std::string(2 * kEach, '+'));
}

TEST(SessionStoreWrites, ManyCallersAtOnceLeaveEveryChangeInItsFileInOrder)
{
    GatedStore f;
    constexpr int kRounds = 25;
    // A session of its own for each of these callers, one shared by two
    // callers, one large enough for the journal and the record file.
    std::vector<models::Session> own;
    for (int i = 0; i < 4; ++i)
        own.push_back(f.make("own"));
    const models::Session shared = f.make("shared");
    const models::Session large = f.make("large");
    ASSERT_TRUE(f.sessions.lock()->add_message(large.id, "user", std::string(kRecordFileThreshold + 1000, 'l'), {}));

    std::vector<std::thread> callers;
    // Own sessions: a message, then its edit, every third round in a hold.
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&, t] {
            SessionStore::WritesBeside beside;
            const std::string id = own[t].id;
            for (int i = 0; i < kRounds; ++i) {
                const bool held = i % 3 == 0;
                if (held)
                    ASSERT_TRUE(f.sessions.lock()->hold(id));
                auto m = f.sessions.lock()->add_message(id, "user", fmt::format("{}", i), {});
                ASSERT_TRUE(m) << m.error().to_string();
                ASSERT_TRUE(f.sessions.lock()->update_message(id, m->id, {{"content", Json(fmt::format("{}!", i))}}));
                if (held)
                    ASSERT_TRUE(f.sessions.lock()->release(id));
            }
        });
    // Two callers on one session.
    for (int t = 0; t < 2; ++t)
        callers.emplace_back([&, t] {
            // One writes beside, the other under the mutex.
            std::optional<SessionStore::WritesBeside> beside;
            if (t == 0)
                beside.emplace();
            for (int i = 0; i < kRounds; ++i)
                ASSERT_TRUE(f.sessions.lock()->add_message(shared.id, "user", fmt::format("{}:{}", t, i), {}));
        });
    // The large session: journal appends and changes of its record alone.
    callers.emplace_back([&] {
        SessionStore::WritesBeside beside;
        for (int i = 0; i < kRounds; ++i) {
            ASSERT_TRUE(f.sessions.lock()->add_message(large.id, "user", fmt::format("{}", i), {}));
            ASSERT_TRUE(f.sessions.lock()->update_session(large.id, {{"title", Json(fmt::format("large {}", i))}}));
        }
    });
    // Routing keys met by two callers at once, sessions made and deleted,
    // and sessions let go meanwhile.
    std::vector<std::map<std::string, std::string>> keyed(2);
    std::vector<std::string> deleted;
    std::mutex deleted_mu;
    for (int t = 0; t < 2; ++t)
        callers.emplace_back([&, t] {
            // A session a key makes keeps the mutex through its write,
            // beside or not: the key file's lock is held meanwhile.
            SessionStore::WritesBeside beside;
            for (int i = 0; i < kRounds; ++i) {
                const std::string key = fmt::format("telegram:chat-{}", i);
                auto got = f.sessions.lock()->get_or_create_session(key, "ws1", "/p");
                ASSERT_TRUE(got) << got.error().to_string();
                keyed[t][key] = got->session.id;
                ASSERT_TRUE(f.sessions.lock()->add_message(got->session.id, "user", fmt::format("{}", t), {}));
                auto scratch = f.sessions.lock()->create_session("scratch", "ws1", "/p");
                ASSERT_TRUE(scratch);
                ASSERT_TRUE(f.sessions.lock()->add_message(scratch->id, "user", "gone", {}));
                ASSERT_TRUE(f.sessions.lock()->delete_session(scratch->id));
                {
                    std::lock_guard lock(deleted_mu);
                    deleted.push_back(scratch->id);
                }
                f.sessions.lock()->let_go_idle(std::chrono::seconds(0));
            }
        });
    for (auto& c : callers)
        c.join();

    // What the folder holds, read by nothing but the files, is what memory
    // holds, in order.
    auto memory = [&](const std::string& id) { return texts_of(f.sessions.lock()->get_messages(id)); };
    for (int t = 0; t < 4; ++t) {
        std::vector<std::string> want;
        for (int i = 0; i < kRounds; ++i)
            want.push_back(fmt::format("{}!", i));
        EXPECT_EQ(folder_holds(f.dir, own[t].id).messages, want);
        EXPECT_EQ(memory(own[t].id), want);
    }
    const FolderHolds both = folder_holds(f.dir, shared.id);
    EXPECT_EQ(both.messages, memory(shared.id));
    EXPECT_EQ(both.messages.size(), 2u * kRounds);
    for (int t = 0; t < 2; ++t) {
        std::vector<std::string> mine;
        for (const auto& m : both.messages)
            if (m.starts_with(fmt::format("{}:", t)))
                mine.push_back(m);
        std::vector<std::string> want;
        for (int i = 0; i < kRounds; ++i)
            want.push_back(fmt::format("{}:{}", t, i));
        EXPECT_EQ(mine, want);
    }
    const FolderHolds big = folder_holds(f.dir, large.id);
    EXPECT_EQ(big.messages, memory(large.id));
    EXPECT_EQ(big.messages.size(), 1u + kRounds);
    ASSERT_TRUE(big.session);
    EXPECT_EQ(big.session->title, fmt::format("large {}", kRounds - 1));
    // One session for each key, whichever caller met it first, holding
    // both callers' messages.
    EXPECT_EQ(keyed[0], keyed[1]);
    for (const auto& [key, id] : keyed[0]) {
        auto found = folder_holds(f.dir, id).messages;
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, (std::vector<std::string>{"0", "1"})) << key;
    }
    EXPECT_EQ(f.sessions.lock()->key_bindings().size(), static_cast<size_t>(kRounds));
    for (const auto& id : deleted)
        EXPECT_FALSE(fs::exists(f.dir / (id + ".json"))) << id;
    for (const auto& name : listing(f.dir))
        EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;

    // A store started on the folder afterwards finds the same.
    const auto want_titles = f.sessions.lock()->list_sessions("ws1").size();
    f.sessions.lock()->write_back();
    SessionStore again(f.dir);
    EXPECT_EQ(again.list_sessions("ws1").size(), want_titles);
    EXPECT_EQ(texts_of(again.get_messages(shared.id)), both.messages);
    EXPECT_EQ(texts_of(again.get_messages(large.id)), big.messages);
}

TEST(SessionStoreWrites, ARefusedMessageReachesTheDiskByNoOtherCall)
{
    GatedStore f;
    const models::Session x = f.make("X");
    ASSERT_TRUE(f.sessions.lock()->add_message(x.id, "user", "kept", {}));
    FilesAtMost limit(24 << 20);

    std::atomic<bool> done{false};
    // Joined at any end of the test, after the mutex below is let go.
    std::jthread first([&] {
        SessionStore::WritesBeside beside;
        auto m = f.sessions.lock()->add_message(x.id, "user", std::string(48 << 20, 'a'), {});
        EXPECT_FALSE(m) << "a write past the limit was taken";
        done = true;
    });
    // The mutex had while the refused write is under way: once its
    // temporary file is gone (the write refused, not yet taken in) another
    // call on the session gets in first.
    std::optional<Locked<SessionStore>::Guard> store;
    while (!done) {
        store.emplace(f.sessions.lock());
        if (write_under_way(f.dir, x.id))
            break;
        store.reset();
        std::this_thread::yield();
    }
    if (!store) {
        first.join();
        FAIL() << "the mutex was held through the whole write";
    }
    while (write_under_way(f.dir, x.id))
        std::this_thread::yield();
    limit.lift();
    // The call waits for the refused write, then sees the session as it
    // was before it, and writes that.
    ASSERT_EQ(texts_of((*store)->get_messages(x.id)), (std::vector<std::string>{"kept", "<50331648 bytes>"}));
    auto next = (*store)->add_message(x.id, "assistant", "after", {});
    ASSERT_TRUE(next) << next.error().to_string();
    EXPECT_EQ(texts_of((*store)->get_messages(x.id)), (std::vector<std::string>{"kept", "after"}));
    store.reset();
    first.join();

    const FolderHolds on_disk = folder_holds(f.dir, x.id);
    EXPECT_EQ(on_disk.messages, (std::vector<std::string>{"kept", "after"}));
    ASSERT_TRUE(on_disk.session);
    EXPECT_EQ(on_disk.session->message_count, 2u);
    EXPECT_EQ(f.sessions.lock()->get_session(x.id)->message_count, 2u);
    EXPECT_EQ(texts_of(f.sessions.lock()->get_messages(x.id)), (std::vector<std::string>{"kept", "after"}));
}

TEST(SessionStoreWrites, ARoutingKeysWriteLetsTheMutexGoAndTheNextOneWaitsForIt)
{
    GatedStore f;
    const models::Session x = f.make("X");
    const models::Session y = f.make("Y");
    // Each write of the routing keys' file waits until let go.
    test::StalledWrite stall(
        [](const fs::path& target) { return target.filename() == std::string(kSessionKeysStem) + ".json"; }, true);
    std::jthread first([&] {
        SessionStore::WritesBeside beside;
        EXPECT_TRUE(f.sessions.lock()->bind_key("telegram:x", x.id));
    });
    if (!stall.wait_stalled()) {
        stall.release();
        FAIL() << "the key file was not written";
    }
    // Meanwhile a session's change goes on.
    test::ChangeBeside other([&] { EXPECT_TRUE(f.sessions.lock()->add_message(y.id, "user", "beside", {})); });
    const bool went_on = other.ended();
    // Another binding and a session a key makes wait for the write under
    // way (holding the mutex), and then follow it.
    std::jthread second([&] {
        SessionStore::WritesBeside beside_too;
        EXPECT_TRUE(f.sessions.lock()->bind_key("telegram:y", y.id));
    });
    std::jthread keyed([&] { EXPECT_TRUE(f.sessions.lock()->get_or_create_session("telegram:z", "ws1", "/p")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(stall.stalled(), 1) << "a second write of the key file began beside the first";
    stall.release();
    other.join();
    second.join();
    keyed.join();
    first.join();
    EXPECT_TRUE(went_on) << "a session's change waited for the key file's write";

    const auto bound = f.sessions.lock()->key_bindings();
    ASSERT_EQ(bound.size(), 3u);
    EXPECT_EQ(bound.at("telegram:x"), x.id);
    EXPECT_EQ(bound.at("telegram:y"), y.id);
    auto on_disk = Json::parse(read_text(f.dir / (std::string(kSessionKeysStem) + ".json")));
    EXPECT_EQ(on_disk.size(), 3u) << on_disk.dump();
    for (const auto& [key, id] : bound)
        EXPECT_EQ(on_disk.value(key, ""), id) << key;
    EXPECT_EQ(folder_holds(f.dir, y.id).messages, (std::vector<std::string>{"beside"}));
}
