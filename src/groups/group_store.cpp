/*
 * Keeps team rooms as files under the root and holds the memory that concurrent room turns share.
 * Disk operations that take an id check it, derive a path from it and read the file anew, so file
 * state relies on the caller's store lock. The in-memory maps each have a mutex of their own, held
 * for one short step and not nested. A turn goes through queue_turn, then next_turn until it
 * yields nothing. A stamp goes through want_stamp, prepare_stamp, flush_rewrite, commit_rewrite
 * and settle_rewrite, then stamp_written, which may ask for another round.
 */
#include "groups/group_store.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include <fmt/format.h>

#include "core/async.hpp"
#include "core/json/json.hpp"
#include "groups/group_id.hpp"
#include "groups/log_file.hpp"
#include "groups/office/today.hpp"
#include "stores/files.hpp"

namespace pelunox::groups {

namespace {

// Unreadable, absent, unparsable and non-group files look the same to the caller: nothing comes
// back. save tells them apart itself, since it must keep a damaged file.
std::optional<Group> read_group_file(const fs::path& path)
{
    auto text = stores::read_text_file(path);
    if (!text || !*text)
        return std::nullopt;
    auto doc = parse_json(**text);
    if (!doc)
        return std::nullopt;
    auto group = Group::from_json(*doc);
    if (!group)
        return std::nullopt;
    return std::move(*group);
}

}  // namespace

GroupStore::GroupStore(fs::path root) : root_(std::move(root)), today_(std::make_unique<office::TodayCache>()) {}

// Defined here rather than in the header because deleting today_ needs the complete TodayCache,
// which the header only forward-declares.
GroupStore::~GroupStore() = default;

fs::path GroupStore::groups_dir() const { return root_ / "config" / "groups"; }

fs::path GroupStore::file_of(std::string_view id, std::string_view suffix) const
{
    return groups_dir() / (std::string(id) + std::string(suffix));
}

fs::path GroupStore::group_path(std::string_view id) const { return file_of(id, ".json"); }
fs::path GroupStore::messages_path(std::string_view id) const { return file_of(id, ".messages.jsonl"); }
fs::path GroupStore::notes_path(std::string_view id) const { return file_of(id, ".notes.json"); }
fs::path GroupStore::note_revisions_path(std::string_view id) const { return file_of(id, ".notes.revisions.jsonl"); }
fs::path GroupStore::tasks_path(std::string_view id) const { return file_of(id, ".tasks.json"); }
fs::path GroupStore::events_path(std::string_view id) const { return file_of(id, ".events.json"); }

std::optional<Group> GroupStore::get(std::string_view id) const
{
    if (!is_group_id(id))
        return std::nullopt;
    return read_group_file(group_path(id));
}

std::vector<Group> GroupStore::list_for(const std::optional<std::string>& company) const
{
    std::vector<Group> out;
    std::error_code ec;
    fs::directory_iterator it(groups_dir(), ec);
    if (ec)
        return out;
    for (const auto& entry : it) {
        const fs::path& p = entry.path();
        // Drops the .jsonl logs and temporaries such as "ops.json.tmp.a1b2c3". For
        // "ops.notes.json" the stem is "ops.notes", whose dot then fails is_group_id.
        if (p.extension() != ".json")
            continue;
        // Only "<room id>.json": notes, boards and the schedule are not rooms.
        if (!is_group_id(p.stem().string()))
            continue;
        auto group = read_group_file(p);
        if (!group)
            continue;
        if (company) {
            std::string_view own = group->company_id.empty() ? std::string_view("default") : group->company_id;
            if (own != *company)
                continue;
        }
        out.push_back(std::move(*group));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Group& a, const Group& b) { return a.created_at < b.created_at; });
    return out;
}

Result<void> GroupStore::save(const Group& group)
{
    TRY(check_group_id(group.id));
    std::string text;
    // Serialized before the disk is touched, so a group that cannot be turned into text leaves the
    // stored record as it was.
    try {
        text = to_pretty_json(group.to_json());
    } catch (const std::exception& e) {
        return fail(std::string("cannot serialize group: ") + e.what());
    }
    const fs::path path = group_path(group.id);
    auto existing = stores::read_text_file(path);
    if (!existing) {
        stores::set_aside_corrupt(path, existing.error().to_string());
    } else if (*existing) {
        auto doc = parse_json(**existing);
        if (!doc || !Group::from_json(*doc))
            stores::set_aside_corrupt(path, doc ? std::string("not a group record") : doc.error().to_string());
    }
    return stores::atomic_write_text(path, text);
}

void GroupStore::remove(std::string_view id)
{
    if (!is_group_id(id))
        return;
    std::error_code ec;
    for (const auto& p : {group_path(id), messages_path(id), notes_path(id), note_revisions_path(id), tasks_path(id),
                          events_path(id)})
        fs::remove(p, ec);
}

Result<void> GroupStore::add_message(const GroupMessage& message, std::uint64_t* at)
{
    TRY(check_group_id(message.group_id));
    std::string line;
    try {
        line = to_compact_json(message.to_json());
    } catch (const std::exception& e) {
        return fail(std::string("cannot serialize message: ") + e.what());
    }
    return append_line(messages_path(message.group_id), line, "cannot open group log", "cannot append group message",
                       at);
}

std::optional<GroupMessage> GroupStore::read_message(std::string_view id, std::string_view message_id,
                                                     std::uint64_t at) const
{
    if (!is_group_id(id))
        return std::nullopt;
    // The offset is only a hint: after a clear the same position can hold another message, hence
    // the id comparison. A failure at any step, from reading to matching, falls through to the
    // scan.
    if (auto line = read_line_at(messages_path(id), at))
        if (auto doc = parse_json(*line))
            if (auto m = GroupMessage::from_json(*doc); m && m->id == message_id)
                return std::move(*m);
    for (auto& m : list_messages(id))
        if (m.id == message_id)
            return std::move(m);
    return std::nullopt;
}

bool GroupStore::queue_turn(std::string_view id, QueuedTurn turn)
{
    std::lock_guard lock(queues_mu_);
    auto it = queues_.find(id);
    if (it == queues_.end())
        it = queues_.emplace(std::string(id), TurnQueue{}).first;
    it->second.waiting.push_back(std::move(turn));
    // exchange hands back the former flag: the first post gets true and starts the runner, those
    // after it get false until next_turn drops the entry.
    return !std::exchange(it->second.running, true);
}

std::optional<GroupStore::QueuedTurn> GroupStore::next_turn(std::string_view id)
{
    std::lock_guard lock(queues_mu_);
    auto it = queues_.find(id);
    if (it == queues_.end())
        return std::nullopt;
    // The emptiness check and the erase happen under one lock, and erasing also drops the running
    // flag. A post therefore either lands before the check and is taken by this runner, or finds
    // no entry and starts a new one; it cannot be left stranded.
    if (it->second.waiting.empty()) {
        queues_.erase(it);
        return std::nullopt;
    }
    QueuedTurn next = std::move(it->second.waiting.front());
    it->second.waiting.pop_front();
    return next;
}

std::size_t GroupStore::queued_turns(std::string_view id) const
{
    std::lock_guard lock(queues_mu_);
    auto it = queues_.find(id);
    return it == queues_.end() ? 0 : it->second.waiting.size();
}

std::vector<GroupMessage> GroupStore::list_messages(std::string_view id) const
{
    std::vector<GroupMessage> out;
    if (!is_group_id(id))
        return out;
    for (const auto& line : read_lines(messages_path(id))) {
        auto doc = parse_json(line);
        if (!doc)
            continue;
        auto m = GroupMessage::from_json(*doc);
        if (m)
            out.push_back(std::move(*m));
    }
    return out;
}

Result<void> GroupStore::clear_messages(std::string_view id)
{
    if (!is_group_id(id))
        return ok();
    std::error_code ec;
    fs::remove(messages_path(id), ec);
    // On a failed delete the streak and the turn holder stay, matching the log that is still
    // there.
    if (ec && ec != std::errc::no_such_file_or_directory)
        return fail("cannot clear group messages: " + ec.message());
    {
        std::lock_guard lock(streaks_mu_);
        if (auto it = streaks_.find(id); it != streaks_.end())
            streaks_.erase(it);
    }
    clear_turn_holder(id);
    return ok();
}

std::shared_ptr<AsyncMutex> GroupStore::turn_lock(std::string_view id, const boost::asio::any_io_executor& ex)
{
    std::lock_guard lock(locks_mu_);
    auto it = turn_locks_.find(id);
    // ex matters only to the call that creates the mutex; later calls for the room share that
    // object. The shared_ptr lets a caller keep it after locks_mu_ is released.
    if (it == turn_locks_.end())
        it = turn_locks_.emplace(std::string(id), std::make_shared<AsyncMutex>(ex)).first;
    return it->second;
}

bool GroupStore::streak_after_post(std::string_view id, std::string_view role, bool silent)
{
    std::lock_guard lock(streaks_mu_);
    auto it = streaks_.find(id);
    if (it == streaks_.end())
        it = streaks_.emplace(std::string(id), 0u).first;
    if (role == "admin" || role == "trigger" || role == "channel" || role == "system") {
        // A silent post leaves the count untouched, so it does not give staff a fresh allowance.
        if (silent)
            return false;
        it->second = 0;
        return true;
    }
    if (role == "staff") {
        // From 0, staff posts count 1, 2, 3 and return true, true, false; further ones stay false
        // until the count is reset. Stopping at UINT32_MAX prevents a wrap to 0, which would let
        // turns start again.
        if (it->second < UINT32_MAX)
            ++it->second;
        return it->second < 3;
    }
    return false;
}

std::uint32_t GroupStore::streak(std::string_view id) const
{
    std::lock_guard lock(streaks_mu_);
    auto it = streaks_.find(id);
    return it == streaks_.end() ? 0 : it->second;
}

void GroupStore::set_turn_holder(std::string_view id, const std::string& member)
{
    std::lock_guard lock(holders_mu_);
    holders_.insert_or_assign(std::string(id), member);
}

void GroupStore::clear_turn_holder(std::string_view id)
{
    std::lock_guard lock(holders_mu_);
    if (auto it = holders_.find(id); it != holders_.end())
        holders_.erase(it);
}

std::optional<std::string> GroupStore::turn_holder(std::string_view id) const
{
    std::lock_guard lock(holders_mu_);
    auto it = holders_.find(id);
    if (it == holders_.end())
        return std::nullopt;
    return it->second;
}

bool GroupStore::want_stamp(std::string_view id, const std::string& at)
{
    std::lock_guard lock(stamps_mu_);
    auto it = stamps_.find(id);
    // An entry stands for a writer at work, so finding none makes the caller the writer. Otherwise
    // the wish is only recorded, and the running writer learns of it from stamp_written.
    if (it == stamps_.end()) {
        stamps_.emplace(std::string(id), at);
        return true;
    }
    if (it->second < at)
        it->second = at;
    return false;
}

std::optional<std::string> GroupStore::stamp_written(std::string_view id, const std::string& at)
{
    std::lock_guard lock(stamps_mu_);
    auto it = stamps_.find(id);
    if (it == stamps_.end())
        return std::nullopt;
    // The entry stays while a newer stamp is pending, so want_stamp keeps refusing a second
    // writer. Say 10:00 was written and 10:05 asked for meanwhile: 10:05 comes back, and once that
    // is written the entry goes.
    if (at < it->second)
        return it->second;
    stamps_.erase(it);
    return std::nullopt;
}

std::optional<GroupStore::RecordRewrite> GroupStore::prepare_stamp(std::string_view id, const std::string& at) const
{
    if (!is_group_id(id))
        return std::nullopt;
    RecordRewrite r;
    r.path = group_path(id);
    auto text = stores::read_text_file(r.path);
    if (!text || !*text)
        return std::nullopt;
    auto doc = parse_json(**text);
    if (!doc)
        return std::nullopt;
    auto group = Group::from_json(*doc);
    if (!group || !(group->updated_at < at))
        return std::nullopt;
    group->updated_at = at;
    // The raw text is kept, not the parsed group, so that commit_rewrite notices even a difference
    // in formatting.
    r.before = std::move(*text);
    r.after = to_pretty_json(group->to_json());
    return r;
}

Result<void> GroupStore::flush_rewrite(RecordRewrite& r)
{
    // Same folder as the record, because rename replaces a file atomically only within one file
    // system. mkostemp overwrites the X's in tmpl with the name it chose.
    std::string tmpl = r.path.string() + ".tmp.XXXXXX";
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(fmt::format("cannot write {}: {}", r.path.string(), std::strerror(errno)));
    bool good = true;
    int err = 0;
    for (size_t done = 0; done < r.after.size();) {
        ssize_t n = ::write(fd, r.after.data() + done, r.after.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            good = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Flushed before any rename; otherwise a crash could leave the record's name on a file without
    // its content. errno is saved because close and unlink may change it.
    if (good && ::fsync(fd) != 0) {
        err = errno;
        good = false;
    }
    ::close(fd);
    if (!good) {
        ::unlink(tmpl.c_str());
        return fail(fmt::format("cannot write {}: {}", r.path.string(), std::strerror(err)));
    }
    r.temp = std::move(tmpl);
    return ok();
}

bool GroupStore::commit_rewrite(const RecordRewrite& r)
{
    auto now = stores::read_text_file(r.path);
    // A failed read, a deleted record or any changed byte counts as different. The store's lock
    // must be held from the read through the rename, or a save could slip in between and be
    // overwritten.
    bool same = now && *now == r.before;
    if (same && ::rename(r.temp.c_str(), r.path.c_str()) == 0)
        return true;
    ::unlink(r.temp.c_str());
    return false;
}

void GroupStore::settle_rewrite(const RecordRewrite& r)
{
    // rename changes the folder, so the folder is flushed to make the new name survive a crash.
    // Failure is ignored: the record is already in place.
    int fd = ::open(r.path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

std::string GroupStore::group_title(std::string_view id) const
{
    auto g = get(id);
    return g ? g->title : std::string(id);
}

}  // namespace pelunox::groups
