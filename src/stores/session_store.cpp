#include "stores/session_store.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/kept_heap.hpp"
#include "core/log.hpp"
#include "stores/ids.hpp"
#include "stores/session_index.hpp"
#include "stores/session_journal.hpp"
#include "stores/session_record.hpp"

namespace fs = std::filesystem;

namespace pelunox::stores {

using models::Message;
using models::Session;
using models::Todo;

namespace {

tl::unexpected<Error> invalid_id(std::string_view id)
{
    return fail(fmt::format("invalid session id {}", to_compact_json(Json(std::string(id)))));
}

}  // namespace

fs::path SessionStore::file_of(std::string_view id) const
{
    return dir_ / (std::string(id) + ".json");
}

fs::path SessionStore::keys_file() const
{
    return dir_ / (std::string(kSessionKeysStem) + ".json");
}

bool SessionStore::knows(const std::string& id) const
{
    return sessions_.contains(id) || messages_.contains(id) || todos_.contains(id) ||
           seen_.contains(id);
}

// ---- coherence with other processes ----

Result<std::optional<SessionLock>> SessionStore::lock_session(std::string_view id, bool always)
{
    if (!is_session_id(id))
        return invalid_id(id);
    std::string key(id);
    // A write under way ends first, and memory takes it in.
    wait_for_writes(key);
    if (held_.contains(key))
        return std::optional<SessionLock>{};  // locked already; nobody else wrote
    fs::path path = file_of(id);
    if (!always && !knows(key) && !stamp_of(path))
        return std::optional<SessionLock>{};
    const bool ours = file_locks_.contains(key) && !file_locks_[key].expired();
    auto lock = TRY(file_lock(key));
    // While this store holds the lock nobody else writes the file.
    if (!ours)
        refresh_session(key);
    return std::optional<SessionLock>(std::move(lock));
}

// ---- writes without the caller's mutex ----

namespace {
// Whether this thread's writes may let the caller's mutex go.
thread_local bool t_writes_beside = false;
}  // namespace

SessionStore::WritesBeside::WritesBeside() : was_(t_writes_beside) { t_writes_beside = true; }
SessionStore::WritesBeside::~WritesBeside() { t_writes_beside = was_; }
SessionStore::WritesUnderTheMutex::WritesUnderTheMutex() : was_(t_writes_beside) { t_writes_beside = false; }
SessionStore::WritesUnderTheMutex::~WritesUnderTheMutex() { t_writes_beside = was_; }

void SessionStore::flush_without(std::mutex& outer)
{
    if (!gate_)
        gate_ = std::make_shared<FlushGate>();
    gate_->outer = &outer;
}

bool SessionStore::writing(const std::string& id) const { return gate_ && gate_->writing.contains(id); }

void SessionStore::wait_for_writes(const std::string& id) const
{
    if (!gate_)
        return;
    auto at = gate_->writing.find(id);
    if (at == gate_->writing.end())
        return;
    std::shared_ptr<FlushGate::Write> write = at->second;
    {
        std::unique_lock lock(gate_->mu);
        gate_->ended.wait(lock, [&] { return write->io_done; });
    }
    if (!write->taken_in) {
        write->taken_in = true;
        write->done(write->result);
    }
}

Result<void> SessionStore::flush_outside(const std::string& id, const std::function<Result<void>()>& io,
                                         const std::function<void(const Result<void>&)>& done)
{
    // A change that must not outlive its refusal is taken back out of
    // memory as the refusal is taken in, before any other call on the
    // session sees memory (and writes it).
    std::function<void(const Result<void>&)> taken_in = done;
    if (auto undo = std::exchange(undo_if_refused_, nullptr))
        taken_in = [done, undo = std::move(undo)](const Result<void>& written) {
            done(written);
            if (!written)
                undo();
        };
    if (!gate_ || !gate_->outer || !t_writes_beside) {
        wait_for_writes(id);
        Result<void> r = io();
        taken_in(r);
        return r;
    }
    wait_for_writes(id);
    std::shared_ptr<FlushGate> gate = gate_;
    std::mutex* outer = gate->outer;
    auto write = std::make_shared<FlushGate::Write>();
    write->done = std::move(taken_in);
    gate->writing[id] = write;
    outer->unlock();
    Result<void> r = ok();
    try {
        r = io();
    } catch (const std::exception& e) {
        r = fail(std::string("cannot write session ") + id + ": " + e.what());
    }
    {
        std::lock_guard lock(gate->mu);
        write->result = r;
        write->io_done = true;
    }
    gate->ended.notify_all();
    outer->lock();
    // A call that touched the session meanwhile may have taken it in.
    if (!write->taken_in) {
        write->taken_in = true;
        write->done(write->result);
    }
    if (auto at = gate->writing.find(id); at != gate->writing.end() && at->second == write)
        gate->writing.erase(at);
    return r;
}

Result<SessionLock> SessionStore::file_lock(const std::string& id)
{
    if (auto known = file_locks_.find(id); known != file_locks_.end()) {
        if (SessionLock held = known->second.lock())
            return held;
        file_locks_.erase(known);
    }
    auto lock = TRY_CTX(FileLock::acquire(file_of(id)), "session " + id);
    auto shared = std::make_shared<FileLock>(std::move(lock));
    file_locks_[id] = shared;
    return shared;
}

void SessionStore::forget(const std::string& id)
{
    if (seen_.contains(id) || sessions_.contains(id))
        index_dirty_ = true;
    loaded_.erase(id);
    unsaved_.erase(id);
    queued_in_file_.erase(id);
    sessions_.erase(id);
    unplace(id);
    messages_.erase(id);
    todos_.erase(id);
    queues_.erase(id);
    seen_.erase(id);
    files_.erase(id);
    on_disk_.erase(id);
    held_.erase(id);
}

void SessionStore::refresh_session(const std::string& id)
{
    fs::path path = file_of(id);
    auto now = session_stamp_of(path);
    auto seen = seen_.find(id);
    if (!now) {
        // Gone although this store had seen it: another process deleted it.
        // Never seen: memory holds a change whose write failed; keep it.
        if (seen != seen_.end())
            forget(id);
        return;
    }
    if (seen != seen_.end() && seen->second == *now)
        return;
    const bool rewrite = take_in(id, path, read_session_file(path));
    measure_messages(id);
    if (rewrite)
        if (auto r = write_session(id); !r)
            log::linef("sessions", "{}", r.error().to_string());
}

bool SessionStore::take_in(const std::string& id, const fs::path& path, SessionFileSnapshot&& snap)
{
    if (!snap.stamp) {
        if (seen_.contains(id))
            forget(id);
        return false;
    }
    if (!snap.error.empty()) {
        // Not a session file at all: kept aside, memory stays as it was.
        set_aside_corrupt(path, snap.error);
        seen_.erase(id);
        files_.erase(id);
        on_disk_.erase(id);
        return false;
    }
    auto& c = snap.content;
    index_dirty_ = true;
    if (c.session)
        sessions_[id] = std::move(*c.session);
    else if (c.problem.empty())
        sessions_.erase(id);
    place(id);
    if (c.messages)
        messages_[id] = MessageList(std::move(*c.messages));
    if (c.todos)
        todos_[id] = std::move(*c.todos);
    // The file's messages and todos are memory's now.
    messages_.try_emplace(id);
    todos_.try_emplace(id);
    loaded_[id] = std::chrono::steady_clock::now();
    if (!c.problem.empty()) {
        // Part of the file is unreadable: the file as it was is kept aside
        // and what could be read is written back, so the two never disagree.
        set_aside_corrupt(path, c.problem);
        seen_.erase(id);
        files_.erase(id);
        on_disk_.erase(id);
        return true;
    }
    KeptAllocations kept;
    seen_[id] = *snap.stamp;
    files_[id] = OnFile{snap.file_size, snap.file_hash, snap.journal_length};
    keep_on_disk(id, snap.file_session ? &*snap.file_session : nullptr, snap.file_size);
    return false;
}

void SessionStore::keep_on_disk(const std::string& id, const models::Session* record, int64_t file_size)
{
    // Only a large file gets a record file, whose base this is; a small
    // one is written whole at every change and keeps no copy here.
    if (record && file_size >= kRecordFileThreshold)
        on_disk_[id] = *record;
    else
        on_disk_.erase(id);
}

Result<void> SessionStore::write_session(const std::string& id)
{
    // What is written comes from memory: its messages must be there.
    use(id);
    if (auto held = held_.find(id); held != held_.end()) {
        held->second.whole = true;
        return ok();
    }
    const bool undone_if_refused = static_cast<bool>(undo_if_refused_);
    auto appended = append_journal(id);
    if (appended && *appended)
        return ok();
    // A refused change taken back out of memory stays refused.
    if (!appended && undone_if_refused)
        return fail(std::move(appended.error()));
    if (!appended)
        log::linef("sessions", "{}; writing the whole file instead", appended.error().to_string());
    return write_whole(id);
}

Result<bool> SessionStore::append_journal(const std::string& id)
{
    auto file = files_.find(id);
    auto seen = seen_.find(id);
    auto list = messages_.find(id);
    auto todos = todos_.find(id);
    if (file == files_.end() || seen == seen_.end() || list == messages_.end() || todos == todos_.end() ||
        unsaved_.contains(id) || file->second.size < kRecordFileThreshold || file->second.hash == 0)
        return false;
    // The journal on disk must be the one this store knows (refresh_session
    // has taken in any other), or none when it knows of none.
    if (file->second.journal > 0 ? !seen->second.journal || seen->second.journal->size < file->second.journal
                                 : false)
        return false;
    auto s = sessions_.find(id);
    const std::optional<size_t> keep = list->second.unsaved_from();
    std::string entry = render_journal_entry(s == sessions_.end() ? nullptr : &s->second, list->second, keep,
                                             todos->second);
    // A journal past half its file, or a change as large as a quarter of
    // it, is cheaper folded in.
    const int64_t entry_size = static_cast<int64_t>(entry.size());
    const int64_t limit = std::max<int64_t>(kRecordFileThreshold, file->second.size / 2);
    if (entry_size > file->second.size / 4 || file->second.journal + entry_size > limit)
        return false;

    fs::path path = file_of(id);
    fs::path journal = journal_file_of(path);
    const int64_t start = file->second.journal;
    const int64_t file_size = file->second.size;
    const uint64_t revision = list->second.revision();
    std::optional<Session> record;
    if (s != sessions_.end())
        record = s->second;
    int64_t length = 0;
    std::string text;
    if (start == 0) {
        text = render_journal_header(file_size, file->second.hash);
        text += entry;
        length = static_cast<int64_t>(text.size());
    } else {
        length = start + entry_size;
    }
    // Other calls may run before memory takes the write in: what they
    // changed of this session is left for its own write.
    auto taken_in = [&, id](const Result<void>& written) {
        if (!written)
            return;
        if (start == 0) {
            // Every change of the journal carries the record: a record
            // file beside it is stale now.
            std::error_code ec;
            fs::remove(record_file_of(path), ec);
        }
        if (auto f = files_.find(id); f != files_.end())
            f->second.journal = length;
        if (auto l = messages_.find(id); l != messages_.end() && l->second.revision() == revision)
            l->second.mark_saved();
        queued_in_file_.erase(id);
        index_dirty_ = true;
        if (auto stamp = session_stamp_of(path))
            if (auto known = seen_.find(id); known != seen_.end())
                known->second = *stamp;
        keep_on_disk(id, record ? &*record : nullptr, file_size);
    };
    auto io = [&] { return start == 0 ? atomic_write_text(journal, text) : write_text_at(journal, start, entry); };
    TRY(flush_outside(id, io, taken_in));
    return true;
}

Result<void> SessionStore::write_whole(const std::string& id)
{
    use(id);
    auto s = sessions_.find(id);
    auto m = messages_.find(id);
    auto t = todos_.find(id);
    std::string text = render_session_file(s == sessions_.end() ? nullptr : &s->second,
                                           m == messages_.end() ? nullptr : &m->second,
                                           t == todos_.end() ? nullptr : &t->second);
    fs::path path = file_of(id);
    const fs::path journal = journal_file_of(path);
    const bool journaled = files_.contains(id) && files_[id].journal > 0;
    const uint64_t revision = m == messages_.end() ? 0 : m->second.revision();
    std::optional<Session> record;
    if (s != sessions_.end())
        record = s->second;
    // Other calls may run before memory takes the write in: what they
    // changed of this session is left for its own write.
    auto taken_in = [&, id](const Result<void>& written) {
        if (!written) {
            on_disk_.erase(id);
            files_.erase(id);
            unsaved_.insert(id);
            return;
        }
        unsaved_.erase(id);
        queued_in_file_.erase(id);
        index_dirty_ = true;
        if (auto list = messages_.find(id); list != messages_.end() && list->second.revision() == revision)
            list->second.mark_saved();
        // The file now holds the current record and every change of the
        // journal: both files beside it are stale (and would be ignored if
        // removing them failed: the journal names the file it was written
        // on).
        std::error_code ec;
        fs::remove(journal, ec);
        fs::remove(record_file_of(path), ec);
        const auto size = static_cast<int64_t>(text.size());
        KeptAllocations kept;
        files_[id] = OnFile{size, size >= kRecordFileThreshold ? content_hash(text) : 0, 0};
        if (auto stamp = session_stamp_of(path))
            seen_[id] = *stamp;
        else
            seen_.erase(id);
        keep_on_disk(id, record ? &*record : nullptr, size);
    };
    return flush_outside(
        id, [&] { return journaled ? atomic_write_text_in_steps(path, text) : atomic_write_text(path, text); },
        taken_in);
}

void SessionStore::fold_journal(const std::string& id)
{
    wait_for_writes(id);
    auto seen = seen_.find(id);
    if (seen == seen_.end() || !seen->second.journal || held_.contains(id))
        return;
    auto lock = file_lock(id);
    if (!lock) {
        log::linef("sessions", "{}", lock.error().to_string());
        return;
    }
    refresh_session(id);
    seen = seen_.find(id);
    if (seen == seen_.end() || !seen->second.journal)
        return;  // another process folded it meanwhile
    auto file = files_.find(id);
    if (file != files_.end() && file->second.journal > 0) {
        if (auto r = write_whole(id); !r)
            log::linef("sessions", "{}", r.error().to_string());
        return;
    }
    if (file == files_.end() || unsaved_.contains(id))
        return;  // not read whole: nothing to judge the journal by
    // Written on another session file: left by a fold that replaced the
    // file before it could remove the journal.
    fs::path path = file_of(id);
    std::error_code ec;
    fs::remove(journal_file_of(path), ec);
    if (auto stamp = session_stamp_of(path))
        seen->second = *stamp;
    index_dirty_ = true;
}

Result<void> SessionStore::write_record(const std::string& id)
{
    if (auto held = held_.find(id); held != held_.end()) {
        held->second.record = true;
        return ok();
    }
    // A journal takes every change of its session, the record's too.
    if (auto file = files_.find(id); file != files_.end() && file->second.journal > 0)
        return write_session(id);
    auto s = sessions_.find(id);
    auto base = on_disk_.find(id);
    auto seen = seen_.find(id);
    if (s == sessions_.end() || base == on_disk_.end() || seen == seen_.end() ||
        seen->second.file.size < kRecordFileThreshold)
        return write_session(id);
    fs::path path = file_of(id);
    fs::path record = record_file_of(path);
    std::string text = render_record_file(base->second, s->second);
    return flush_outside(
        id, [&] { return atomic_write_text(record, text); },
        [&, id](const Result<void>& written) {
            if (!written) {
                unsaved_.insert(id);
                return;
            }
            if (auto known = seen_.find(id); known != seen_.end())
                known->second.record = stamp_of(record);
            index_dirty_ = true;
        });
}

Result<void> SessionStore::hold(std::string_view id)
{
    ready();
    auto lock = TRY(lock_session(id));
    if (lock)
        held_.emplace(std::string(id), Held{std::move(*lock)});
    return ok();
}

Result<void> SessionStore::release(std::string_view id)
{
    ready();
    auto held = held_.find(std::string(id));
    if (held == held_.end())
        return ok();
    Held h = std::move(held->second);
    held_.erase(held);
    if (h.whole)
        return write_session(std::string(id));
    if (h.record)
        return write_record(std::string(id));
    return ok();
}

SessionStore::~SessionStore()
{
    // Nobody holds the caller's mutex any more: the last writes run here.
    if (gate_)
        gate_->outer = nullptr;
    write_back();
}

void SessionStore::write_back()
{
    ready();
    std::vector<std::string> ids;
    for (const auto& [id, h] : held_)
        ids.push_back(id);
    for (const auto& id : ids)
        if (auto r = release(id); !r)
            log::linef("sessions", "{}", r.error().to_string());
    ids.clear();
    for (const auto& [id, file] : files_)
        if (file.journal > 0)
            ids.push_back(id);
    for (const auto& id : ids)
        fold_journal(id);
    // A moved-from store has no folder of its own to describe.
    if (index_dirty_ && !dir_.empty())
        if (auto r = save_index(); !r)
            log::linef("sessions", "{}", r.error().to_string());
}

Result<void> SessionStore::save_session(std::string_view id)
{
    ready();
    auto lock = TRY(lock_session(id, true));
    return write_session(std::string(id));
}

// ---- sessions ----

Result<Session> SessionStore::create_session(std::string_view title, std::string_view workspace_id,
                                             std::string_view directory)
{
    ready();
    return create_session_with(title, workspace_id, directory, "", "");
}

Result<Session> SessionStore::create_session_with(std::string_view title,
                                                  std::string_view workspace_id,
                                                  std::string_view directory,
                                                  std::string_view channel, std::string_view peer,
                                                  bool held)
{
    std::string id = new_id();
    auto lock = TRY(lock_session(id, true));
    if (held && lock)
        held_.emplace(id, Held{std::move(*lock)});
    Session s;
    s.id = id;
    s.title = title;
    s.created_at = now_iso();
    s.updated_at = s.created_at;
    s.workspace_id = workspace_id;
    s.directory = directory;
    s.state = models::SessionState::Idle;
    s.channel = channel;
    s.peer = peer;
    {
        KeptAllocations kept;
        sessions_[id] = s;
        place(id);
    }
    messages_.try_emplace(id);
    todos_.try_emplace(id);
    loaded_[id] = std::chrono::steady_clock::now();
    TRY(write_session(id));
    return s;
}

std::optional<Session> SessionStore::get_session(std::string_view id) const
{
    ready();
    auto it = sessions_.find(std::string(id));
    if (it == sessions_.end())
        return std::nullopt;
    return it->second;
}

std::vector<Session> SessionStore::list_sessions(std::string_view workspace_id) const
{
    ready();
    std::vector<Session> out;
    out.reserve(workspace_id.empty() ? order_.size() : 0);
    for (const ListPlace* p : order_)
        if (auto s = sessions_.find(p->id);
            s != sessions_.end() && (workspace_id.empty() || s->second.workspace_id == workspace_id))
            out.push_back(s->second);
    return out;
}

bool SessionStore::listed(const Session& s) { return s.kind != "workflow" && s.kind != "memory"; }

SessionStore::ListPage SessionStore::list_page(std::string_view workspace_id, size_t limit,
                                               const std::optional<ListPlace>& after) const
{
    ready();
    ListPage page;
    const ListOrder* order = &listed_;
    if (!workspace_id.empty()) {
        auto in = listed_in_.find(std::string(workspace_id));
        if (in == listed_in_.end())
            return page;
        order = &in->second;
    }
    page.total = order->size();
    auto it = after ? order->upper_bound(*after) : order->begin();
    for (; it != order->end() && page.sessions.size() < limit; ++it)
        if (auto s = sessions_.find((*it)->id); s != sessions_.end())
            page.sessions.push_back(s->second);
    if (it != order->end() && !page.sessions.empty())
        page.next = placed_.at(page.sessions.back().id).place;
    return page;
}

std::optional<SessionStore::ListPlace> SessionStore::place_of(std::string_view id) const
{
    ready();
    auto p = placed_.find(std::string(id));
    if (p == placed_.end())
        return std::nullopt;
    return p->second.place;
}

void SessionStore::unplace(const std::string& id)
{
    auto p = placed_.find(id);
    if (p == placed_.end())
        return;
    const ListPlace* at = &p->second.place;
    order_.erase(at);
    if (p->second.listed) {
        listed_.erase(at);
        if (auto in = listed_in_.find(p->second.workspace); in != listed_in_.end()) {
            in->second.erase(at);
            if (in->second.empty())
                listed_in_.erase(in);
        }
    }
    placed_.erase(p);
}

void SessionStore::place(const std::string& id, const ListPlace* known)
{
    auto s = sessions_.find(id);
    if (s == sessions_.end()) {
        unplace(id);
        return;
    }
    const Session& rec = s->second;
    const bool shown = listed(rec);
    auto p = placed_.find(id);
    // What the list keeps of a session is kept for as long as the session.
    KeptAllocations kept;
    ListPlace at;
    // A session that moves keeps what the list holds of it: its place
    // beside it changes and the orders' nodes are taken out and put back,
    // so that the many changes of a turn make nothing anew here. What the
    // list keeps of a session then stays where it was first made instead
    // of among the blocks each turn uses for a moment, which it would keep
    // from going back to the system.
    ListOrder::node_type all, in_list, in_workspace;
    std::optional<std::string> left;  // a workspace it leaves
    if (p != placed_.end()) {
        Placed& old = p->second;
        if (!known && old.updated_at == rec.updated_at && old.workspace == rec.workspace_id && old.listed == shown)
            return;  // where it was
        at = old.place;
        const bool moved = known || old.updated_at != rec.updated_at;
        all = order_.extract(&old.place);
        if (old.listed) {
            in_list = listed_.extract(&old.place);
            if (auto in = listed_in_.find(old.workspace); in != listed_in_.end())
                in_workspace = in->second.extract(&old.place);
            if (!shown || old.workspace != rec.workspace_id)
                left = old.workspace;
        }
        if (moved)
            at.id.clear();
    }
    if (known) {
        at = *known;
        at.id = id;
        seq_ = std::max(seq_, at.seq);
    } else if (at.id.empty()) {
        at.id = id;
        if (loading_) {
            at.stamp = rec.updated_at;
            at.seq = 0;
        } else {
            at.stamp = std::max(rec.updated_at, top_stamp_);
            at.seq = ++seq_;
        }
    }
    top_stamp_ = std::max(top_stamp_, at.stamp);
    if (p == placed_.end()) {
        p = placed_.emplace(id, Placed{std::move(at), rec.updated_at, rec.workspace_id, shown}).first;
    } else {
        Placed& now = p->second;
        now.place = at;
        now.updated_at = rec.updated_at;
        now.workspace = rec.workspace_id;
        now.listed = shown;
    }
    // Into `order`, in the node it had when there is one.
    const ListPlace* here = &p->second.place;
    auto put = [&](ListOrder& order, ListOrder::node_type& node) {
        if (node.empty())
            order.insert(here);
        else
            order.insert(std::move(node));
    };
    put(order_, all);
    if (shown) {
        put(listed_, in_list);
        put(listed_in_[rec.workspace_id], in_workspace);
    }
    if (left)
        if (auto in = listed_in_.find(*left); in != listed_in_.end() && in->second.empty())
            listed_in_.erase(in);
}

Result<void> SessionStore::update_session(std::string_view id, const Patch& patch)
{
    ready();
    auto lock = TRY(lock_session(id));
    std::string key(id);
    if (!patch_session(key, patch))
        return ok();
    return write_record(key);
}

Result<void> SessionStore::set_state(std::string_view id, models::SessionState state)
{
    ready();
    return update_session(id, {{"state", models::to_string(state)}});
}

Result<void> SessionStore::update_session_if_changed(std::string_view id, const Patch& patch)
{
    ready();
    auto lock = TRY(lock_session(id));
    std::string key(id);
    auto it = sessions_.find(key);
    if (it == sessions_.end())
        return ok();
    Session patched = it->second;
    apply_session_patch(patched, patch);
    if (patched == it->second)
        return ok();
    patch_session(key, patch);
    return write_record(key);
}

bool SessionStore::patch_session(const std::string& id, const Patch& patch)
{
    auto it = sessions_.find(id);
    if (it == sessions_.end())
        return false;
    KeptAllocations kept;
    apply_session_patch(it->second, patch);
    it->second.updated_at = now_iso();
    place(id);
    return true;
}

Result<void> SessionStore::delete_session(std::string_view id)
{
    ready();
    auto lock = TRY(lock_session(id));
    std::string key(id);
    forget(key);
    std::error_code ec;
    // The journal and the record file first: one left alone would be
    // ignored, but a session file left alone would come back at the next
    // start.
    fs::remove(journal_file_of(file_of(id)), ec);
    fs::remove(record_file_of(file_of(id)), ec);
    fs::remove(file_of(id), ec);
    if (ec)
        return fail(fmt::format("cannot delete session file {}: {}", file_of(id).string(),
                                ec.message()));
    return ok();
}

Result<std::vector<std::string>> SessionStore::delete_by_channel(std::string_view channel)
{
    ready();
    std::vector<std::string> ids;
    // Sessions without a channel are bound to none: the empty text never
    // selects them.
    if (channel.empty())
        return ids;
    for (const auto& [id, s] : sessions_)
        if (s.channel == channel)
            ids.push_back(id);
    if (ids.empty())
        return ids;

    std::optional<Error> first_error;
    for (const auto& id : ids) {
        auto r = delete_session(id);
        if (!r && !first_error)
            first_error = std::move(r.error());
    }

    wait_for_writes(std::string(kSessionKeysStem));
    auto lock = TRY_CTX(FileLock::acquire(keys_file()), "routing keys");
    refresh_keys();
    size_t before = keys_.size();
    std::erase_if(keys_, [&](const auto& kv) {
        return std::find(ids.begin(), ids.end(), kv.second) != ids.end();
    });
    if (keys_.size() != before) {
        auto r = write_keys();
        if (!r && !first_error)
            first_error = std::move(r.error());
    }
    if (first_error)
        return fail(std::move(*first_error));
    return ids;
}

// ---- messages ----

Result<Message> SessionStore::add_message(std::string_view session_id, std::string_view role, std::string_view content,
                                          std::vector<Json> parts, const Patch& fields)
{
    ready();
    auto lock = TRY(lock_session(session_id));
    std::string sid(session_id);
    if (!sessions_.contains(sid))
        return fail(fmt::format("no session {}", to_compact_json(Json(sid))));
    use(sid);

    Message m;
    m.id = new_id();
    m.session_id = sid;
    m.role = role;
    m.content = content;
    m.parts = std::move(parts);
    m.created_at = now_iso();
    m.agent = role == "user" ? "user" : "";
    apply_message_patch(m, fields);
    auto& list = messages_[sid];
    list.push_back(m);
    // Refused messages are not kept: the session stays as it is on disk,
    // and a message sent again is there once.
    undo_if_refused_ = [this, sid, id = m.id, before = sessions_.at(sid), before_place = place_of(sid)] {
        if (auto l = messages_.find(sid); l != messages_.end())
            l->second.erase_id(id);
        sessions_[sid] = before;
        place(sid, before_place ? &*before_place : nullptr);
    };
    patch_session(sid, {{"message_count", Json(list.size())}});
    auto written = write_session(sid);
    // A held session writes nothing now: nothing to take back.
    undo_if_refused_ = nullptr;
    if (!written)
        return fail(std::move(written.error()));
    return m;
}

std::optional<Message> SessionStore::get_message(std::string_view session_id,
                                                 std::string_view message_id) const
{
    ready();
    use(std::string(session_id));
    auto list = messages_.find(std::string(session_id));
    if (list == messages_.end())
        return std::nullopt;
    auto at = list->second.find(message_id);
    if (!at)
        return std::nullopt;
    return list->second[*at];
}

std::vector<Message> SessionStore::get_messages(std::string_view session_id) const
{
    ready();
    use(std::string(session_id));
    auto list = messages_.find(std::string(session_id));
    if (list == messages_.end())
        return {};
    return list->second.items();
}

uint64_t SessionStore::messages_revision(std::string_view session_id) const
{
    ready();
    use(std::string(session_id));
    auto list = messages_.find(std::string(session_id));
    return list == messages_.end() ? 0 : list->second.revision();
}

Result<void> SessionStore::update_message(std::string_view session_id,
                                          std::string_view message_id, const Patch& patch)
{
    ready();
    auto lock = TRY(lock_session(session_id));
    return update_message_locked(std::string(session_id), message_id, patch);
}

Result<void> SessionStore::update_message_locked(const std::string& id,
                                                 std::string_view message_id, const Patch& patch)
{
    use(id);
    auto list = messages_.find(id);
    if (list == messages_.end())
        return ok();
    auto at = list->second.find(message_id);
    if (!at)
        return ok();
    apply_message_patch(list->second.edit(*at), patch);
    return write_session(id);
}

Result<void> SessionStore::update_message_cost(std::string_view session_id,
                                               std::string_view message_id, const Patch& patch)
{
    ready();
    auto lock = TRY(lock_session(session_id));
    std::string sid(session_id);
    auto session = sessions_.find(sid);
    if (session == sessions_.end())
        return ok();
    use(sid);
    bool changed = false;
    bool message_changed = false;
    double total = 0.0;
    if (auto list = messages_.find(sid); list != messages_.end()) {
        MessageList& messages = list->second;
        if (auto at = messages.find(message_id)) {
            Message patched = messages[*at];
            apply_message_patch(patched, patch);
            if (!(patched == messages[*at])) {
                messages.edit(*at) = std::move(patched);
                changed = true;
                message_changed = true;
            }
        }
        total = messages.total_cost();
    }
    if (total != session->second.cost)
        changed = true;
    if (!changed)
        return ok();
    session->second.cost = total;
    session->second.updated_at = now_iso();
    place(sid);
    return message_changed ? write_session(sid) : write_record(sid);
}

Result<void> SessionStore::messages_removed_locked(const std::string& id)
{
    use(id);
    patch_session(id, {{"message_count", Json(messages_[id].size())}});
    return write_session(id);
}

Result<std::vector<Message>> SessionStore::truncate_messages(std::string_view session_id,
                                                             std::string_view message_id)
{
    ready();
    auto lock = TRY(lock_session(session_id));
    std::string sid(session_id);
    use(sid);
    std::vector<Message> removed;
    auto list = messages_.find(sid);
    if (list == messages_.end())
        return removed;
    auto first = list->second.find(message_id);
    if (!first)
        return removed;
    removed = list->second.take_from(*first);
    TRY(messages_removed_locked(sid));
    return removed;
}

// ---- todos ----

std::vector<Todo> SessionStore::get_todos(std::string_view session_id) const
{
    ready();
    use(std::string(session_id));
    auto it = todos_.find(std::string(session_id));
    return it == todos_.end() ? std::vector<Todo>{} : it->second;
}

Result<std::vector<Todo>> SessionStore::update_todos(std::string_view session_id,
                                                     std::vector<Todo> todos)
{
    ready();
    auto lock = TRY(lock_session(session_id, true));
    std::string sid(session_id);
    use(sid);
    todos_[sid] = todos;
    if (!loaded_.contains(sid)) {
        // A file of todos alone, for an id nothing knew yet.
        messages_.try_emplace(sid);
        loaded_[sid] = std::chrono::steady_clock::now();
    }
    TRY(write_session(sid));
    return todos;
}

// ---- the rest ----

void SessionStore::clear_all()
{
    ready();
    sessions_.clear();
    messages_.clear();
    todos_.clear();
    queues_.clear();
    keys_.clear();
    seen_.clear();
    files_.clear();
    on_disk_.clear();
    held_.clear();
    loaded_.clear();
    unsaved_.clear();
    queued_in_file_.clear();
    placed_.clear();
    order_.clear();
    listed_.clear();
    listed_in_.clear();
}

}  // namespace pelunox::stores
