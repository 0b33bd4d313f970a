#pragma once
// Every chat session: the Session record, its ordered messages and its todo
// list, in memory and in one file per session ("<id>.json" in the store's
// folder):
//   {"session": Session or null, "messages": [Message...], "todos": [Todo...]}
// Beside them: routing keys bound to sessions ("session_keys.json") and, per
// session, the chat messages queued behind a running turn (memory only).
//
// The store has no lock of its own; the application state holds it behind
// one mutex and every call runs under it. A store told that mutex
// (flush_without(mutex)) lets it go while a session file is written and
// flushed by a call made within WritesBeside, so that the writes of
// different sessions go to the disk side by side: any other call that
// touches the session meanwhile waits, holding the mutex, until the write
// has ended, so a session's writes stay in order and whole, and what a
// caller decides under the mutex holds until it lets the mutex go.
//
// Several processes (manager, desktop, cli) may work on one folder. Every
// change takes the lock file of the file it writes, re-reads that file when
// another process has replaced it since this store last saw it, applies the
// change and writes, so no process erases another's change. Reads answer from
// memory.
//
// A change of a large session is appended to the journal beside its file
// (stores/session_journal.hpp) and flushed, which costs what the change
// holds rather than the whole history; the journal is folded into the file
// when the session is let go, when the store starts, when the process ends
// in order (write_back) and when it has grown past half the file. A change
// of the record alone in a large session without a journal is written to
// the small record file beside it (stores/session_record.hpp). Every other change writes the whole file,
// which takes the record in.
//
// Changes report a failed write as an error; memory then keeps the change
// and the next successful write of that session carries it.
//
// Memory holds every session's record; a session's messages and todos are
// read from its file when they are first needed (the session is opened, a
// turn runs in it) and let go again once it has been left alone for a while
// (let_go_idle), unless memory holds a change its file lacks. The records
// come from the index beside the files (stores/session_index.hpp), so a
// start parses only the session files the index does not describe as they
// are.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/registered_states.hpp"
#include "models/message.hpp"
#include "models/session.hpp"
#include "models/todo.hpp"
#include "stores/session_file.hpp"
#include "stores/session_patch.hpp"

namespace pelunox::stores {

class SessionStart;

// The lock of a session's file, as the store's calls share it.
using SessionLock = std::shared_ptr<FileLock>;

// One chat message waiting behind the running turn of its session. The chat
// endpoints add the parameters of the request that produced it; the store
// reads only `message_id`.
struct QueuedSend {
    std::string message_id;  // the user message already stored in the session
};

class SessionStore {
public:
    // Ordered (member name, value) pairs; a name given twice takes its last
    // value, unknown names are ignored, a value of the wrong type leaves its
    // field unchanged.
    using Patch = SessionPatch;

    struct GetOrCreate {
        models::Session session;
        bool created = false;
        // get_or_create_held: whether this call holds the session (its
        // caller releases it); false when another hold was there first.
        bool held = false;
    };

    // Loads the folder (default: ~/.pelunox/sessions): the record of every
    // "<id>.json", from the index where it describes the file as it is, else
    // from the file; then repairs sessions left "working", clears queued
    // flags and prices again every message it parsed. Problems are reported
    // on stderr; never fails.
    //
    // The folder is loaded by a thread of its own. The constructor returns
    // once it is loaded, unless the folder is large (many sessions, or many
    // megabytes of files no index describes): then it returns once the
    // first pages can be answered, and the first call waits for the rest. Meanwhile start() answers the
    // first page of the list and a session's latest page from the head of
    // the index or of the files (stores/session_start.hpp).
    explicit SessionStore(std::optional<std::filesystem::path> dir = std::nullopt);
    // The same over a start made earlier for its folder (one that holds
    // its load until a store takes it): the load goes on from here.
    explicit SessionStore(std::shared_ptr<SessionStart> start);
    // While the folder is still loading: what answers before it is loaded;
    // nothing once it is.
    std::shared_ptr<SessionStart> start() const { return start_; }
    SessionStore(SessionStore&&) = default;
    SessionStore& operator=(SessionStore&&) = default;
    // write_back().
    ~SessionStore();
    // What an orderly end of the process does: writes what held sessions
    // keep in memory (the holds are let go), folds every journal this store
    // has written or read into its session file, so that each file holds all
    // its messages for whoever reads it next, and writes the index when it is
    // behind. The store stays usable.
    void write_back();

    const std::filesystem::path& dir() const { return dir_; }
    // The mutex every call of this store runs under (the caller's): a
    // session file's write and flush within WritesBeside run with it let go
    // and take it back before the call goes on. Every call must then hold
    // it, the destructor's write_back excepted.
    void flush_without(std::mutex& outer);
    // While one lives, the writes of this thread's calls let the caller's
    // mutex go (flush_without). For a hold of the mutex that ends with the
    // write: other callers may act on the session's new state in memory
    // before it is on the disk, and nothing after the write may count on
    // the state it saw before.
    class WritesBeside {
    public:
        WritesBeside();
        ~WritesBeside();
        WritesBeside(const WritesBeside&) = delete;
        WritesBeside& operator=(const WritesBeside&) = delete;

    private:
        bool was_;
    };
    // What other parts keep beside this store's sessions (the search index),
    // made on their first use and dropped with the store.
    RegisteredStates& attached() const { return *attached_.states; }

    // ---- sessions ----
    Result<models::Session> create_session(std::string_view title, std::string_view workspace_id,
                                           std::string_view directory);
    // By session id, or by routing key (a text holding a colon), else a new
    // "New Session".
    Result<GetOrCreate> get_or_create_session(std::optional<std::string_view> id_or_key,
                                              std::string_view workspace_id,
                                              std::string_view directory);
    // The same, and the session is held (see hold()) when the call succeeds:
    // a session it creates reaches its file at release(), with the changes
    // made meanwhile, in one write.
    Result<GetOrCreate> get_or_create_held(std::optional<std::string_view> id_or_key,
                                           std::string_view workspace_id,
                                           std::string_view directory);
    std::optional<models::Session> get_session(std::string_view id) const;
    // In the list's order (see ListPlace); only the workspace's when one is
    // given.
    std::vector<models::Session> list_sessions(std::string_view workspace_id) const;

    // ---- the session list, a page at a time ----
    // A session's place in the list: newest change first. `stamp` is the
    // session's `updated_at` when this store saw the change, raised to the
    // newest stamp listed before it, and `seq` counts the changes in the
    // order this store saw them, so that a clock set back never lists a
    // newer change below an older one. Places taken from files read at a
    // start without an index have seq 0 and their own stamp.
    struct ListPlace {
        std::string stamp;
        uint64_t seq = 0;
        std::string id;
        auto operator<=>(const ListPlace&) const = default;
    };
    // Newest first. The orders hold the place each session keeps beside
    // it (Placed), not copies: a session costs them a node of a pointer.
    struct NewestFirst {
        using is_transparent = void;
        static const ListPlace& of(const ListPlace* p) { return *p; }
        static const ListPlace& of(const ListPlace& p) { return p; }
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const
        {
            return of(a) > of(b);
        }
    };
    using ListOrder = std::set<const ListPlace*, NewestFirst>;
    struct ListPage {
        std::vector<models::Session> sessions;
        size_t total = 0;               // every session the list shows (in the workspace)
        std::optional<ListPlace> next;  // the last one's place, when more follow
    };
    // Whether the session list shows the session: every one but the
    // sessions of workflow runs and of memory upkeep, which are the
    // program's own.
    static bool listed(const models::Session& s);
    // Up to `limit` of the sessions the list shows, after the place (from
    // the start without one), only the workspace's when one is given. Costs
    // the page and a look-up, whatever the number of sessions.
    ListPage list_page(std::string_view workspace_id, size_t limit, const std::optional<ListPlace>& after) const;
    // The session's place; nothing for an unknown one.
    std::optional<ListPlace> place_of(std::string_view id) const;
    // Applies the patch, refreshes `updated_at` and writes. Nothing happens
    // for an unknown id.
    Result<void> update_session(std::string_view id, const Patch& patch);
    // The same, but nothing is written (and `updated_at` stays) when the
    // patch leaves the record as it is.
    Result<void> update_session_if_changed(std::string_view id, const Patch& patch);
    // update_session of the state alone.
    Result<void> set_state(std::string_view id, models::SessionState state);
    Result<void> delete_session(std::string_view id);
    // Deletes every session bound to the channel and the routing keys that
    // lead to them; returns the deleted ids.
    Result<std::vector<std::string>> delete_by_channel(std::string_view channel);

    // ---- messages ----
    // Fails when the id names no session. `fields` (a message patch: mode,
    // agent, ...) are set on the new message before its one write.
    Result<models::Message> add_message(std::string_view session_id, std::string_view role, std::string_view content,
                                        std::vector<Json> parts, const Patch& fields = {});
    std::optional<models::Message> get_message(std::string_view session_id,
                                               std::string_view message_id) const;
    std::vector<models::Message> get_messages(std::string_view session_id) const;
    // Calls `f` with the session's messages in stored order (an empty list
    // when the store holds none) and returns what it returns; nothing is
    // copied. The list is valid only during the call.
    template <typename F>
    decltype(auto) with_messages(std::string_view session_id, F&& f) const
    {
        static const std::vector<models::Message> kNone;
        ready();
        use(std::string(session_id));
        auto list = messages_.find(std::string(session_id));
        return std::forward<F>(f)(list == messages_.end() ? kNone : list->second.items());
    }
    // The same with the store's list of them (see MessageList), whose
    // measured sizes a caller may sum.
    template <typename F>
    decltype(auto) with_message_list(std::string_view session_id, F&& f) const
    {
        static const MessageList kNone;
        ready();
        use(std::string(session_id));
        auto list = messages_.find(std::string(session_id));
        return std::forward<F>(f)(list == messages_.end() ? kNone : list->second);
    }
    // Every list of messages the store reads from a file from now on is
    // measured at once by `measure` (MessageList::measured), so that the
    // first sum over a long history costs no walk of it; the lists memory
    // holds already are measured at their first sum.
    void measure_messages_with(MessageMeasure measure) { measure_ = measure; }
    // The latest `limit` messages of a session (in stored order), its todos,
    // the number of its messages and whether older ones come before the
    // page. From memory when its messages are there; else read from the end
    // of its file, and the session is not taken in. Nothing for an unknown
    // session.
    struct LatestPage {
        std::vector<models::Message> messages;
        std::vector<models::Todo> todos;
        size_t total = 0;
        bool more = false;
    };
    std::optional<LatestPage> latest_page(std::string_view session_id, size_t limit) const;
    // The revision of the session's message list (see MessageList); 0 when
    // the store holds none.
    uint64_t messages_revision(std::string_view session_id) const;
    // Nothing happens when the session or the message is unknown.
    Result<void> update_message(std::string_view session_id, std::string_view message_id,
                                const Patch& patch);
    // Applies the patch to the message (when it exists) and sets the
    // session's "cost" to the sum of its messages' costs, refreshing its
    // `updated_at`; one write of the file. Nothing is written when neither
    // changes, nor for an unknown session.
    Result<void> update_message_cost(std::string_view session_id, std::string_view message_id,
                                     const Patch& patch);
    // Removes the message and every later one; returns them in order.
    Result<std::vector<models::Message>> truncate_messages(std::string_view session_id,
                                                           std::string_view message_id);

    // ---- todos ----
    std::vector<models::Todo> get_todos(std::string_view session_id) const;
    // Replaces the list and writes the file (whose "session" is null when the
    // id names no session); returns the list.
    Result<std::vector<models::Todo>> update_todos(std::string_view session_id,
                                                   std::vector<models::Todo> todos);

    // ---- queue of messages waiting behind a running turn ----
    Result<void> queue_message(std::string_view session_id, QueuedSend send);
    bool has_queued(std::string_view session_id) const;
    std::optional<QueuedSend> pop_queued(std::string_view session_id);
    bool promote_queued(std::string_view session_id, std::string_view message_id);
    std::vector<std::string> force_push_queued(std::string_view session_id,
                                               std::string_view message_id);
    Result<bool> cancel_queued_message(std::string_view session_id, std::string_view message_id);
    Result<void> unqueue_message(std::string_view session_id, std::string_view message_id);

    // ---- routing keys ----
    std::optional<std::string> key_of(std::string_view session_id) const;
    // Every binding, routing key -> session id, in key order.
    std::map<std::string, std::string> key_bindings() const
    {
        ready();
        return keys_;
    }
    // Binds a key that is not bound yet; an existing binding is kept.
    // Within WritesBeside the key file is written with the mutex let go.
    Result<void> bind_key(std::string_view key, std::string_view session_id);
    // The desk session on `channel` whose peer matches one of the identities.
    std::optional<std::string> find_desk_by_identity(std::string_view channel,
                                                     std::string_view identity_a,
                                                     std::string_view identity_b) const;

    // ---- holding a session's writes back ----
    // Keeps the session's file locked and its changes in memory until
    // release(), which writes them at once: the last changes of a turn reach
    // the client first and the file in one write. Every hold must be
    // released; other processes wait for the file meanwhile. Nothing is held
    // for an unknown session; holding a held session changes nothing.
    Result<void> hold(std::string_view id);
    // Writes the session if a held change waits, and lets the file go.
    Result<void> release(std::string_view id);
    // Whether the session's writes are held now.
    bool is_held(std::string_view id) const { return held_.contains(std::string(id)); }

    // Empties memory (and drops holds without writing); files are left to the
    // caller.
    void clear_all();
    // Writes the session's file from memory (after taking in what another
    // process wrote to it since).
    Result<void> save_session(std::string_view id);
    // Writes "session_keys.json" from memory.
    Result<void> save_keys();

    // ---- what memory keeps ----
    // Lets go of the messages and todos of every session not used for
    // `idle` (`idle_small` for a session whose file is below
    // kRecordFileThreshold, which is read again in a moment), unless it is
    // held, working, has messages queued or holds a change its file lacks;
    // then writes the index when it is behind. Answers how many sessions
    // were let go.
    size_t let_go_idle(std::chrono::steady_clock::duration idle);
    size_t let_go_idle(std::chrono::steady_clock::duration idle, std::chrono::steady_clock::duration idle_small);
    // Whether the session's messages are in memory now.
    bool holds_messages(std::string_view session_id) const;
    // Reading a session's messages in without holding the store's lock: the
    // file to read (with read_session_file, by any thread), when the store
    // would read its messages from it at their next use; then
    // take_in_read() with what it gave, which takes it in as that use would
    // have, unless the file or memory has changed since (the next use then
    // reads the file as before).
    std::optional<std::filesystem::path> file_to_read(std::string_view session_id) const;
    void take_in_read(std::string_view session_id, SessionFileSnapshot&& read);
    // Writes the index of the folder from memory.
    Result<void> save_index();

private:
    // While one lives, this thread's writes keep the caller's mutex, within
    // WritesBeside too: for writes made while a lock beside the session's
    // own is held, which another caller would wait for holding the mutex.
    class WritesUnderTheMutex {
    public:
        WritesUnderTheMutex();
        ~WritesUnderTheMutex();
        WritesUnderTheMutex(const WritesUnderTheMutex&) = delete;
        WritesUnderTheMutex& operator=(const WritesUnderTheMutex&) = delete;

    private:
        bool was_;
    };
    // Loads the folder here and now.
    struct LoadNow {};
    SessionStore(LoadNow, std::filesystem::path dir);
    static std::filesystem::path default_dir();
    // Waits for the folder's load when a thread still does it, and takes
    // what it loaded in.
    void ready() const;
    // The price of a message by this program's catalogue.
    static double cost_of(const models::Message& m);

    std::filesystem::path file_of(std::string_view id) const;
    std::filesystem::path keys_file() const;
    // Whether this store holds or has seen anything under the id.
    bool knows(const std::string& id) const;

    void load();
    std::filesystem::path index_file() const;
    // Makes sure the session's messages and todos are in memory, reading its
    // file when they are not, and notes the use. Nothing for an unknown id.
    void use(const std::string& id) const;
    // `read`: what read_session_file gave of the session's file, read
    // without the store (take_in_read); nothing: the file is read here.
    void load_content(const std::string& id, SessionFileSnapshot* read = nullptr);
    // Measures the messages memory holds of the session (measure_messages_with).
    void measure_messages(const std::string& id);
    // Clears in memory the queued flags a stopped process left in the file.
    void clear_stale_queued(const std::string& id);
    // Prices the session's messages again; true when a cost changed.
    bool reprice(const std::string& id);
    // Puts what a session file holds into memory. True when part of it was
    // unreadable and the file must be written again from memory.
    bool take_in(const std::string& id, const std::filesystem::path& path, SessionFileSnapshot&& snap);
    // Keeps the record a session file of `file_size` bytes holds, where a
    // record file may be written on that file; else forgets it.
    void keep_on_disk(const std::string& id, const models::Session* record, int64_t file_size);

    // Refuses an id that cannot name a file, takes the lock of the session's
    // file and takes in what another process wrote to it since this store
    // last saw it. The lock is held until the change is written. Unless
    // `always`, nothing is locked (and nothing returned) for an id that
    // neither memory nor the folder knows: there is nothing to change.
    Result<std::optional<SessionLock>> lock_session(std::string_view id, bool always = false);
    // The lock of the session's file, shared with the calls of this store
    // that hold it already (a write under way keeps its caller's).
    Result<SessionLock> file_lock(const std::string& id);
    void refresh_session(const std::string& id);
    // Runs `io`, the write of the session's files, then `done` with what
    // it gave, which takes the write into memory. Within WritesBeside, `io`
    // runs with the caller's mutex let go (flush_without), and `done` runs
    // under it, by this call or by another that touches the session
    // first, once no other write of the session is under way.
    Result<void> flush_outside(const std::string& id, const std::function<Result<void>()>& io,
                               const std::function<void(const Result<void>&)>& done);
    // Waits, holding the caller's mutex, until no write of the session is
    // under way, and takes its end into memory.
    void wait_for_writes(const std::string& id) const;
    // Whether a write of the session is under way in another call.
    bool writing(const std::string& id) const;
    void forget(const std::string& id);
    // Writes what memory holds of the session that its file lacks: appended
    // to its journal when the file is large, else the whole file. The caller
    // holds its lock.
    Result<void> write_session(const std::string& id);
    // Writes the whole session file from memory, which takes in and removes
    // its journal and its record file.
    Result<void> write_whole(const std::string& id);
    // Appends memory's changes to the session's journal (starting one when
    // there is none); false, with nothing written, when the change belongs in
    // a whole write instead (a small file, a journal grown large, a change
    // as large as a good part of the file).
    Result<bool> append_journal(const std::string& id);
    // Folds the session's journal into its file, under the file's lock.
    void fold_journal(const std::string& id);
    // After a change of the session's record alone: writes the record file
    // when the session file is large and holds memory's messages and todos,
    // else the whole file.
    Result<void> write_record(const std::string& id);
    // Applies the patch and refreshes `updated_at`; false for an unknown id.
    bool patch_session(const std::string& id, const Patch& patch);
    Result<void> update_message_locked(const std::string& id, std::string_view message_id,
                                       const Patch& patch);
    // After messages were removed: the count of the session follows (which
    // writes the file), or the file is written when there is no session.
    Result<void> messages_removed_locked(const std::string& id);
    // A new session, written now, or held unwritten when `held`.
    Result<models::Session> create_session_with(std::string_view title,
                                                std::string_view workspace_id,
                                                std::string_view directory,
                                                std::string_view channel, std::string_view peer,
                                                bool held = false);
    Result<GetOrCreate> get_or_create(std::optional<std::string_view> id_or_key,
                                      std::string_view workspace_id, std::string_view directory,
                                      bool held);

    // Puts the session at its place in the list after its record came,
    // changed or went: a change of `updated_at` moves it to the top (while
    // loading, to the place its stamp gives); `known` is the place an index
    // kept for it.
    void place(const std::string& id, const ListPlace* known = nullptr);
    void unplace(const std::string& id);

    // Takes in the key file as another process may have left it; the caller
    // holds its lock.
    void refresh_keys();
    Result<void> write_keys();

    std::filesystem::path dir_;
    std::unordered_map<std::string, models::Session> sessions_;
    std::unordered_map<std::string, MessageList> messages_;
    std::unordered_map<std::string, std::vector<models::Todo>> todos_;
    std::unordered_map<std::string, std::vector<QueuedSend>> queues_;
    std::map<std::string, std::string> keys_;  // written in key order
    // What each session file looked like when this store last read or wrote
    // it; a different stamp means another process has written it since.
    std::unordered_map<std::string, SessionStamp> seen_;
    // The session file as this store last read or wrote it whole: its size,
    // its hash and the bytes of its journal (0: none), for the sessions
    // whose file and journal hold memory's messages and todos but for the
    // changes MessageList::unsaved_from() names.
    struct OnFile {
        int64_t size = 0;
        uint64_t hash = 0;
        int64_t journal = 0;
    };
    std::unordered_map<std::string, OnFile> files_;
    // The record each large session file holds (kRecordFileThreshold), for
    // the sessions whose file holds memory's messages and todos (a record
    // file is written on it); small files keep none.
    std::unordered_map<std::string, models::Session> on_disk_;
    // Held sessions: the lock of the file and what waits to be written.
    struct Held {
        SessionLock lock;
        bool record = false;  // the record changed
        bool whole = false;   // messages or todos changed
    };
    std::unordered_map<std::string, Held> held_;
    // Sessions whose messages and todos are in memory, with their last use.
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> loaded_;
    // Sessions whose file lacks a change memory holds (its write failed).
    std::unordered_set<std::string> unsaved_;
    // Sessions whose file holds queued flags that no queue of this process
    // stands behind (left by a process that stopped).
    std::unordered_set<std::string> queued_in_file_;
    // The index on disk no longer matches memory.
    bool index_dirty_ = false;
    // The list's order: every session, the listed ones, and those by
    // workspace; beside each session its place and what the place was
    // taken from.
    struct Placed {
        ListPlace place;
        std::string updated_at;
        std::string workspace;
        bool listed = false;
    };
    std::unordered_map<std::string, Placed> placed_;
    ListOrder order_;
    ListOrder listed_;
    std::unordered_map<std::string, ListOrder> listed_in_;
    std::string top_stamp_;  // the newest stamp placed
    uint64_t seq_ = 0;       // the last seq given
    bool loading_ = false;   // places come from the stamps (a start)
    // What every list read from a file is measured by at once; none: each
    // is measured at its first sum.
    MessageMeasure measure_ = nullptr;
    // A move shares them rather than leaving the moved-from store without.
    struct Attached {
        std::shared_ptr<RegisteredStates> states = std::make_shared<RegisteredStates>();
        Attached() = default;
        Attached(Attached&& other) noexcept : states(other.states) {}
        Attached& operator=(Attached&& other) noexcept
        {
            states = other.states;
            return *this;
        }
    };
    Attached attached_;
    // The caller's mutex and the sessions whose files are being written
    // without it (flush_without); shared, so that the store taken in at
    // the end of a load keeps them.
    struct FlushGate {
        std::mutex* outer = nullptr;
        struct Write {
            // Under `mu`.
            bool io_done = false;
            Result<void> result;
            // Under the caller's mutex.
            bool taken_in = false;
            std::function<void(const Result<void>&)> done;
        };
        // Under the caller's mutex.
        std::unordered_map<std::string, std::shared_ptr<Write>> writing;
        std::mutex mu;
        std::condition_variable ended;
    };
    std::shared_ptr<FlushGate> gate_;
    // What the next write of a session takes back out of memory when it is
    // refused (flush_outside), set by a change that must never be written
    // by another call: it runs as the refusal is taken in, whichever call
    // takes it in first.
    std::function<void()> undo_if_refused_;
    // The session file locks this store holds, shared by the calls that
    // need one while it is held.
    std::unordered_map<std::string, std::weak_ptr<FileLock>> file_locks_;
    // The load still running in a thread of its own, if any.
    mutable std::shared_ptr<SessionStart> start_;
    friend class SessionStart;
};

}  // namespace pelunox::stores
