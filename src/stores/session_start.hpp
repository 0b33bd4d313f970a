#pragma once
// A session store's folder loading in a thread of its own, and what answers
// before it is loaded: the first page of the session list and a session's
// latest page, so that a start on a large folder shows its list and the
// open session at once.
//
// Before the load, the thread reads what the list's first pages need: the
// head of the index (written newest first, with the counts of the list),
// each entry checked against its files' stamps; or, without an index that
// reads, the record at the head of every session file of a folder that is
// not too large. When that read saw every session, the early list answers
// (whole or by its first page) only while the folder still holds the files
// it read, as it read them. From the head of a larger index, a file the
// index does not describe (put in by hand, copied) is read by the load;
// until then the early list does not show it. The whole list of such a
// folder starts from the head and is finished from the load's own list,
// which the head is checked against.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "stores/session_file.hpp"
#include "stores/session_store.hpp"

namespace pelunox::stores {

class SessionStart {
public:
    using ListPage = SessionStore::ListPage;
    using ListPlace = SessionStore::ListPlace;
    using LatestPage = SessionStore::LatestPage;

    // Starts the thread, which reads the early list, then loads the folder
    // (after `before_load` returns, when given: a test's hold on it).
    explicit SessionStart(std::filesystem::path dir, std::function<void()> before_load = {});
    // Reads the early list at once but loads the folder only once a store
    // takes this start (SessionStore(std::shared_ptr<SessionStart>)): a
    // start made before the rest of the process is ready to read and write
    // its folder, whose early list answers meanwhile. Never taken, it loads
    // nothing.
    struct HoldLoad {};
    SessionStart(std::filesystem::path dir, HoldLoad);
    const std::filesystem::path& dir() const { return dir_; }
    ~SessionStart();
    SessionStart(const SessionStart&) = delete;
    SessionStart& operator=(const SessionStart&) = delete;

    // Waits for the load, up to `bound` when one is given; true once loaded.
    bool wait(std::optional<std::chrono::milliseconds> bound = std::nullopt);
    // The session list's first page (no cursor) while the folder is still
    // loading; nothing once it is loaded or when the early list cannot tell
    // (the caller then asks the store, which waits for the load): also when
    // the early read saw every session and the folder has changed since.
    std::optional<ListPage> first_page(std::string_view workspace_id, size_t limit);
    // The whole session list (only the workspace's when one is given) while
    // the folder is still loading, as the loaded store will list it: only
    // when the early read saw every session and the folder still holds
    // exactly the files it read, as it read them; nothing otherwise.
    std::optional<std::vector<models::Session>> whole_list(std::string_view workspace_id);
    // The whole list of a folder the early read saw only the head of (an
    // index of more sessions than it reads, or more files than it looks at
    // again): the sessions of the head, in the list's order (only the
    // workspace's when one is given), which the answer can send at once, and
    // the whole list as the loaded store lists it, which the load fills in
    // before the store answers anything. What was sent from the head is
    // checked against it then. Nothing while whole_list() answers, without
    // an early list, or once loaded.
    struct WholeLater {
        std::string workspace_id;
        // Empty when the folder was not loaded (the load failed, or the
        // start was dropped unloaded); read once `done` is set, after which
        // nothing changes it.
        std::optional<std::vector<models::Session>> sessions;
        std::atomic<bool> done{false};
        // Calls `wake` once `done` is set (at once when it is), unless
        // forget_wake() came first.
        void when_done(std::function<void()> wake);
        void forget_wake();
        void finish();

    private:
        std::mutex mu_;
        std::function<void()> wake_;
    };
    struct Streamed {
        std::vector<models::Session> head;
        std::shared_ptr<WholeLater> rest;
    };
    std::optional<Streamed> streamed_list(std::string_view workspace_id);
    // A session's record and latest page while the folder is still loading,
    // from the end of its file; nothing as above.
    struct Latest {
        models::Session session;
        LatestPage page;
    };
    std::optional<Latest> latest_page(std::string_view session_id, size_t limit);

private:
    friend class SessionStore;
    // Waits for the load, or until the early list is read when it shows a
    // large folder; true once loaded.
    bool wait_small();
    // The loaded store, once; waits for it.
    std::unique_ptr<SessionStore> take();
    void read_early();
    bool early_from_index();
    bool early_from_files();
    // The first page from the early list, and what the early read saw when
    // it saw every session.
    std::optional<ListPage> first_page_read(std::string_view workspace_id, size_t limit,
                                            std::optional<std::unordered_map<std::string, SessionStamp>>& seen);
    // Waits for the early list; false when the load is done (or no early
    // list was made).
    bool early_ready(std::unique_lock<std::mutex>& lock);
    // The thread's work: the early list, then (unless held and dropped)
    // the load.
    void run(std::function<void()> before_load);
    // Lets a held load begin.
    void let_load();

    std::filesystem::path dir_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool early_done_ = false;
    bool loaded_ = false;
    // A held load waits for `let_load_`; `dropped_` ends it unloaded.
    bool held_ = false, let_load_ = false, dropped_ = false;
    std::unique_ptr<SessionStore> store_;

    // The early list: the first listed sessions in the list's order, all of
    // them when `complete`; the counts of the list by workspace ("" for
    // all); the records by id.
    struct Early {
        bool usable = false;
        bool complete = false;
        std::vector<std::pair<ListPlace, models::Session>> head;
        std::unordered_map<std::string, size_t> totals;
        uintmax_t bytes = 0;  // of the session files read without an index
        // Every session file the read took in (listed or not), by id, with
        // the stamp it was read at; `seen_all` when that is every session
        // file of the folder as the read found it, few enough to look at
        // again on each answer.
        std::unordered_map<std::string, SessionStamp> seen;
        bool seen_all = false;
    };
    Early early_;
    // The streamed whole lists the load is to fill in.
    std::vector<std::shared_ptr<WholeLater>> whole_later_;
    std::thread thread_;
};

}  // namespace pelunox::stores
