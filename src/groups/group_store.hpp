#pragma once
// GroupStore: the team rooms of every company and their files in
// "<data>/config/groups": the room record "<id>.json", the message log
// "<id>.messages.jsonl", the shared notes and their revisions, and the
// office board (task cards and calendar events). It also holds what the
// room turns share in memory: the staff streak of each room, its turn lock
// (a fair asynchronous mutex, one per room for the life of the process) and
// the member whose turn is running, and the room turns waiting for theirs.
//
// The application keeps one store behind a blocking mutex; callers take it
// for one operation and never across a wait. The maps have mutexes of their
// own, taken after the store's. Nothing is cached, every read goes to the
// files, except for the office briefing: its cache (office/today.hpp) keeps
// what it parsed of a file only while the file's version stays the same.
//
// Every operation checks the room id first (group_id.hpp): an id that is not
// a plain name reads as nothing and is refused for writes. A room, notes,
// task or event file that exists but cannot be parsed is set aside as
// "<name>.corrupt-<stamp>" before a write replaces it. Failed writes and
// appends are errors to the caller.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "groups/types/group.hpp"
#include "groups/types/message.hpp"
#include "groups/types/note.hpp"
#include "groups/types/office_records.hpp"

namespace pelunox {
class AsyncMutex;
}

namespace pelunox::groups {

namespace office {
class TodayCache;
}

namespace fs = std::filesystem;

class GroupStore {
public:
    explicit GroupStore(fs::path root);
    ~GroupStore();
    GroupStore(const GroupStore&) = delete;
    GroupStore& operator=(const GroupStore&) = delete;

    const fs::path& root() const { return root_; }
    fs::path groups_dir() const;
    // Paths of a room's files; the id must be a room id.
    fs::path group_path(std::string_view id) const;
    fs::path messages_path(std::string_view id) const;
    fs::path notes_path(std::string_view id) const;
    fs::path note_revisions_path(std::string_view id) const;
    fs::path tasks_path(std::string_view id) const;
    fs::path events_path(std::string_view id) const;

    // ---- rooms and their logs ----
    std::optional<Group> get(std::string_view id) const;
    std::vector<Group> list() const { return list_for(std::nullopt); }
    // Rooms of the company ("" counts as "default"), or of all; oldest
    // created_at first (stable).
    std::vector<Group> list_for(const std::optional<std::string>& company) const;
    Result<void> save(const Group& group);
    // Removes the room's files; missing ones are passed over.
    void remove(std::string_view id);
    // With `at`, it is given where the message's line begins in the log.
    Result<void> add_message(const GroupMessage& message, std::uint64_t* at = nullptr);
    std::vector<GroupMessage> list_messages(std::string_view id) const;
    // The message of the room with this id, read from the log where
    // add_message said it was written, else looked for in the whole log (the
    // log was cleared and written anew); none when it is no longer there.
    std::optional<GroupMessage> read_message(std::string_view id, std::string_view message_id, std::uint64_t at) const;
    // Removes the log and resets the room's streak and turn holder.
    Result<void> clear_messages(std::string_view id);

    // ---- shared in-memory state ----
    std::shared_ptr<AsyncMutex> turn_lock(std::string_view id, const Executor& ex);
    // The start rule of a post: "admin", "trigger", "channel", "system"
    // reset the streak and start a room turn unless silent; "staff" counts
    // and starts one while the count stays below 3; other roles do nothing.
    bool streak_after_post(std::string_view id, std::string_view role, bool silent);
    std::uint32_t streak(std::string_view id) const;
    void set_turn_holder(std::string_view id, const std::string& member);
    void clear_turn_holder(std::string_view id);
    std::optional<std::string> turn_holder(std::string_view id) const;

    // ---- the room turns waiting for their turn ----
    // A post that starts a room turn is queued by its place in the log, not
    // its text, so that posts arriving while a member is slow to answer cost
    // a few bytes each until their turn comes. One runner per room takes
    // them in arrival order: queue_turn says whether the caller must start
    // it; next_turn gives the runner the oldest waiting turn, or none, which
    // ends the runner (the next queue_turn starts another).
    struct QueuedTurn {
        std::string message_id;
        std::uint64_t at = 0;
    };
    bool queue_turn(std::string_view id, QueuedTurn turn);
    std::optional<QueuedTurn> next_turn(std::string_view id);
    std::size_t queued_turns(std::string_view id) const;

    // ---- the room record's updated_at stamp ----
    // Posts stamp their room in the background, one writer per room at a
    // time, the newest stamp asked for winning: want_stamp says whether the
    // caller must start the writer; stamp_written, called by the writer
    // after each write, gives the newer stamp asked for meanwhile, or none
    // (the writer is done).
    bool want_stamp(std::string_view id, const std::string& at);
    std::optional<std::string> stamp_written(std::string_view id, const std::string& at);
    // A rewrite of a room record whose disk flush happens outside the
    // store's lock: prepare_stamp (under the lock) takes the record's text
    // and the text with the newer stamp, none when the room is gone or
    // already as new; flush_rewrite (no lock) writes and flushes a
    // temporary file beside it; commit_rewrite (under the lock) puts that
    // file in the record's place only when the record still reads as it
    // did, so a change saved meanwhile is never undone, and removes it
    // otherwise; settle_rewrite (no lock) flushes the folder.
    struct RecordRewrite {
        fs::path path;
        std::optional<std::string> before;
        std::string after;
        std::string temp;
    };
    std::optional<RecordRewrite> prepare_stamp(std::string_view id, const std::string& at) const;
    static Result<void> flush_rewrite(RecordRewrite& rewrite);
    bool commit_rewrite(const RecordRewrite& rewrite);
    static void settle_rewrite(const RecordRewrite& rewrite);

    // ---- notes ----
    std::map<std::string, GroupNote> load_notes(std::string_view group_id) const;
    Result<void> save_notes(std::string_view group_id, const std::map<std::string, GroupNote>& notes);
    // Not deleted; pinned first, then the most recently updated.
    std::vector<GroupNote> list_notes(std::string_view group_id) const;
    std::optional<GroupNote> get_note(std::string_view group_id, std::string_view note_id) const;
    Result<GroupNote> save_note(std::string_view group_id, const std::string& note_id, const std::string& title,
                                const std::string& content, const std::string& by, const std::string& change);
    Result<GroupNote> set_note_pinned(std::string_view group_id, const std::string& note_id, bool pinned,
                                      const std::string& by);
    Result<void> delete_note(std::string_view group_id, const std::string& note_id, const std::string& by);
    Result<void> append_note_revision(const NoteRevision& revision);
    std::vector<NoteRevision> note_history(std::string_view group_id, std::string_view note_id) const;
    // The texts of the agents' notes tool.
    std::string notes_tool_get(std::string_view group_id, std::string_view note_id) const;
    std::string notes_tool_list(std::string_view group_id) const;

    // ---- office board ----
    std::map<std::string, OfficeTask> load_tasks(std::string_view group_id) const;
    Result<void> save_tasks(std::string_view group_id, const std::map<std::string, OfficeTask>& tasks);
    std::map<std::string, OfficeEvent> load_events(std::string_view group_id) const;
    Result<void> save_events(std::string_view group_id, const std::map<std::string, OfficeEvent>& events);
    // Open first (readable due earliest, then priority rank), then the rest
    // by updated_at, newest first.
    std::vector<OfficeTask> list_tasks(std::string_view group_id) const;
    // Every room's cards, newest change first.
    std::vector<OfficeTask> all_tasks() const;
    std::optional<OfficeTask> get_task(std::string_view group_id, std::string_view task_id) const;
    Result<OfficeTask> save_task(OfficeTask task);
    Result<void> delete_task(std::string_view group_id, const std::string& task_id);
    // By start text; with a day, those on that local day, else those that
    // started less than an hour ago or later (and unreadable starts).
    std::vector<OfficeEvent> list_events(std::string_view group_id, const std::optional<std::string>& day) const;
    std::vector<OfficeEvent> all_events() const;
    std::optional<OfficeEvent> get_event(std::string_view group_id, std::string_view event_id) const;
    Result<OfficeEvent> save_event(OfficeEvent event);
    Result<void> delete_event(std::string_view group_id, const std::string& event_id);
    // The room's title, or the id when there is no such room.
    std::string group_title(std::string_view id) const;
    // The office briefing of every room, for callers holding the store's lock.
    office::TodayCache& today_cache() const { return *today_; }

private:
    fs::path file_of(std::string_view id, std::string_view suffix) const;

    fs::path root_;
    mutable std::mutex streaks_mu_;
    std::map<std::string, std::uint32_t, std::less<>> streaks_;
    mutable std::mutex locks_mu_;
    std::map<std::string, std::shared_ptr<AsyncMutex>, std::less<>> turn_locks_;
    mutable std::mutex holders_mu_;
    std::map<std::string, std::string, std::less<>> holders_;
    struct TurnQueue {
        std::deque<QueuedTurn> waiting;
        bool running = false;
    };
    mutable std::mutex queues_mu_;
    std::map<std::string, TurnQueue, std::less<>> queues_;
    mutable std::mutex stamps_mu_;
    std::map<std::string, std::string, std::less<>> stamps_;  // room id -> newest stamp asked for
    std::unique_ptr<office::TodayCache> today_;
};

}  // namespace pelunox::groups
