// Building the session store: loading the folder, repairing what a stopped
// process left behind and pricing every message again.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "core/kept_heap.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "models/model_info.hpp"
#include "models/usage.hpp"
#include "stores/session_index.hpp"
#include "stores/session_record.hpp"
#include "stores/session_store.hpp"

namespace fs = std::filesystem;

namespace pelunox::stores {

namespace {

fs::path home_folder() { return paths::home_folder().value_or("."); }

// The price of a message from its token counts and the catalogue's row for
// its model: the computation every stored cost uses.
double message_cost(const models::Message& m)
{
    models::LlmUsage usage;
    usage.input = m.tokens.input;
    usage.output = m.tokens.output;
    usage.reasoning = m.tokens.reasoning;
    usage.cache_read = m.tokens.cache_read;
    usage.cache_write = m.tokens.cache_write;
    return models::usage_cost(usage, models::lookup_model_info(m.model_id));
}

constexpr double kCostEpsilon = 1e-12;

const std::string kNoStamp;
const uint64_t kNoSeq = 0;

using SessionFiles = std::vector<std::pair<std::string, fs::path>>;

// The session files of the folder, by id; nothing when it cannot be listed.
std::optional<SessionFiles> list_session_files(const fs::path& dir)
{
    SessionFiles files;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        log::linef("sessions", "cannot list {}: {}", dir.string(), ec.message());
        return std::nullopt;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const fs::path& path = it->path();
        if (path.extension() != ".json")
            continue;
        std::string id = path.stem().string();
        if (!is_session_id(id))
            continue;
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec))
            continue;
        files.emplace_back(std::move(id), path);
    }
    return files;
}

// The index's entries by id; nothing when there is no index or it cannot
// be read (it is then made again).
std::optional<std::unordered_map<std::string, SessionIndexEntry>> read_index(const fs::path& file)
{
    auto text = read_text_file(file);
    if (!text || !*text)
        return std::nullopt;
    auto parsed = parse_session_index(**text);
    if (!parsed) {
        log::linef("sessions", "rebuilding the session index: {}", parsed.error().to_string());
        return std::nullopt;
    }
    std::unordered_map<std::string, SessionIndexEntry> index;
    for (auto& e : *parsed) {
        std::string id = e.id;
        index.insert_or_assign(std::move(id), std::move(e));
    }
    return index;
}

// The files files[i] for each i of `which`, read and parsed in that order.
// Reading and parsing is most of the start-up time: it is spread over a few
// threads.
std::vector<SessionFileSnapshot> read_session_files(const SessionFiles& files, const std::vector<size_t>& which)
{
    std::vector<SessionFileSnapshot> snaps(which.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < which.size();)
            snaps[i] = read_session_file(files[which[i]].second);
    };
    size_t workers = std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, (which.size() + 31) / 32});
    std::vector<std::thread> pool;
    for (size_t w = 1; w < workers; ++w) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the threads that did start, and this one, do it all
        }
    }
    work();
    for (auto& t : pool)
        t.join();
    return snaps;
}

// A journal whose session file is gone (none of `seen`, and none on disk
// once its lock is held) is removed.
void remove_orphan_journals(const fs::path& dir, const std::unordered_map<std::string, SessionStamp>& seen)
{
    std::error_code ec;
    for (fs::directory_iterator j(dir, ec); !ec && j != fs::directory_iterator(); j.increment(ec)) {
        const fs::path& path = j->path();
        if (path.extension() != ".journal")
            continue;
        std::string id = path.stem().string();
        if (!is_session_id(id) || seen.contains(id))
            continue;
        const fs::path file = dir / (id + ".json");
        auto lock = FileLock::acquire(file);
        std::error_code rm_ec;
        if (lock && !stamp_of(file))
            fs::remove(path, rm_ec);
    }
}

}  // namespace

SessionStore::SessionStore(LoadNow, fs::path dir) : dir_(std::move(dir)) { load(); }

fs::path SessionStore::default_dir() { return home_folder() / ".pelunox" / "sessions"; }

double SessionStore::cost_of(const models::Message& m) { return message_cost(m); }

fs::path SessionStore::index_file() const { return dir_ / std::string(kSessionIndexName); }

void SessionStore::load()
{
    for (auto& [key, id] : load_json_map<std::string>(keys_file()))
        keys_.emplace(key, std::move(id));

    if (auto made = create_private_dir(dir_); !made)
        log::linef("sessions", "{}", made.error().to_string());

    auto listed = list_session_files(dir_);
    if (!listed)
        return;
    const SessionFiles& files = *listed;

    // The index gives the record of every file it describes as the file is
    // now; the others are parsed.
    std::unordered_map<std::string, SessionIndexEntry> index;
    bool index_read = false;
    if (auto read = read_index(index_file())) {
        index_read = true;
        index = std::move(*read);
    }
    std::vector<size_t> to_parse;
    loading_ = true;
    for (size_t i = 0; i < files.size(); ++i) {
        const auto& [id, path] = files[i];
        auto entry = index.find(id);
        auto stamp = session_stamp_of(path);
        if (!stamp || entry == index.end() || !(entry->second.stamp == *stamp)) {
            to_parse.push_back(i);
            continue;
        }
        SessionIndexEntry& e = entry->second;
        if (e.session) {
            sessions_[id] = std::move(*e.session);
            if (e.place) {
                ListPlace at{e.place->first, e.place->second, id};
                place(id, &at);
            } else {
                place(id);
            }
        }
        keep_on_disk(id, e.file_session ? &*e.file_session : nullptr, stamp->file.size);
        seen_[id] = *stamp;
        if (e.queued)
            queued_in_file_.insert(id);
    }
    index_dirty_ = !index_read || !to_parse.empty() || index.size() != files.size() - to_parse.size();
    index.clear();

    // The other files are read on a few threads, then taken in one by one.
    std::vector<SessionFileSnapshot> snaps = read_session_files(files, to_parse);
    std::vector<std::string> repriced;
    for (size_t n = 0; n < to_parse.size(); ++n) {
        const auto& [id, path] = files[to_parse[n]];
        bool rewrite = take_in(id, path, std::move(snaps[n]));
        if (auto list = messages_.find(id); list != messages_.end())
            for (const auto& m : list->second.items())
                if (m.queued) {
                    queued_in_file_.insert(id);
                    break;
                }
        if (reprice(id) && !rewrite)
            repriced.push_back(id);
        if (!rewrite) {
            snaps[n] = {};
            continue;
        }
        auto lock = FileLock::acquire(path);
        auto written = lock ? write_session(id) : Result<void>(fail(std::move(lock.error())));
        if (!written)
            log::linef("sessions", "{}", written.error().to_string());
        snaps[n] = {};
    }
    snaps.clear();
    loading_ = false;

    // Sessions left "working" by a process that stopped mid-turn.
    std::vector<std::string> working;
    for (auto& [id, s] : sessions_) {
        if (s.state == models::SessionState::Working) {
            s.state = models::SessionState::Idle;
            working.push_back(id);
        }
    }
    for (const auto& id : working)
        if (auto r = save_session(id); !r)
            log::linef("sessions", "{}", r.error().to_string());

    // Queues live in memory only: nothing is queued after a start. The
    // flags stay in the files until they are next written; memory clears
    // them whenever it reads one of those files.
    queues_.clear();
    for (const auto& id : queued_in_file_)
        clear_stale_queued(id);

    // One changed price writes every session again, so that no file keeps
    // costs of other prices.
    if (!repriced.empty()) {
        std::vector<std::string> ids;
        for (const auto& [id, s] : sessions_)
            ids.push_back(id);
        for (const auto& id : ids)
            if (auto r = save_session(id); !r)
                log::linef("sessions", "{}", r.error().to_string());
    }

    // Journals left by a process that stopped are folded into their files
    // (by the let-go below); one whose session file is gone is removed.
    std::vector<std::string> journaled;
    for (const auto& [id, stamp] : seen_)
        if (stamp.journal)
            journaled.push_back(id);
    for (const auto& id : journaled)
        use(id);
    remove_orphan_journals(dir_, seen_);

    // What was parsed goes back to its files; only the records stay.
    let_go_idle(std::chrono::steady_clock::duration::zero());
    if (index_dirty_)
        if (auto r = save_index(); !r)
            log::linef("sessions", "{}", r.error().to_string());
}

bool SessionStore::reprice(const std::string& id)
{
    auto list = messages_.find(id);
    if (list == messages_.end())
        return false;
    bool changed = false;
    double sum = 0.0;
    MessageList& messages = list->second;
    for (size_t i = 0; i < messages.size(); ++i) {
        const models::Message& m = messages[i];
        if (!m.model_id.empty()) {
            double cost = message_cost(m);
            if (std::fabs(cost - m.cost) > kCostEpsilon) {
                messages.edit(i).cost = cost;
                changed = true;
            }
        }
        sum += messages[i].cost;
    }
    auto s = sessions_.find(id);
    if (s != sessions_.end() && std::fabs(s->second.cost - sum) > kCostEpsilon) {
        s->second.cost = sum;
        changed = true;
    }
    return changed;
}

std::optional<SessionStore::LatestPage> SessionStore::latest_page(std::string_view session_id, size_t limit) const
{
    ready();
    std::string id(session_id);
    if (!sessions_.contains(id) && !seen_.contains(id))
        return std::nullopt;
    limit = std::max<size_t>(limit, 1);
    LatestPage page;
    auto seen = seen_.find(id);
    if (!loaded_.contains(id) && seen != seen_.end() && !seen->second.journal) {
        // The file as this store knows it: its end holds the page.
        fs::path path = file_of(id);
        auto now = session_stamp_of(path);
        std::optional<SessionFileTail> tail;
        if (now && *now == seen->second)
            tail = read_session_tail(path, limit);
        if (tail && session_stamp_of(path) == now) {
            const bool stale_queued = queued_in_file_.contains(id);
            for (auto& m : tail->messages) {
                if (!m.model_id.empty())
                    if (double cost = message_cost(m); std::fabs(cost - m.cost) > kCostEpsilon)
                        m.cost = cost;
                if (stale_queued)
                    m.queued = false;
            }
            page.more = tail->more;
            page.total = tail->messages.size();
            if (page.more) {
                auto s = sessions_.find(id);
                size_t counted = s == sessions_.end() ? 0 : static_cast<size_t>(s->second.message_count);
                page.total = std::max(counted, page.total + 1);
            }
            page.messages = std::move(tail->messages);
            page.todos = std::move(tail->todos);
            return page;
        }
    }
    use(id);
    if (auto list = messages_.find(id); list != messages_.end()) {
        const auto& items = list->second.items();
        page.total = items.size();
        size_t begin = items.size() > limit ? items.size() - limit : 0;
        page.more = begin > 0;
        page.messages.assign(items.begin() + static_cast<std::ptrdiff_t>(begin), items.end());
    }
    if (auto t = todos_.find(id); t != todos_.end())
        page.todos = t->second;
    return page;
}

void SessionStore::clear_stale_queued(const std::string& id)
{
    if (!queued_in_file_.contains(id))
        return;
    auto list = messages_.find(id);
    if (list == messages_.end())
        return;
    for (size_t i = 0; i < list->second.size(); ++i)
        if (list->second[i].queued)
            list->second.edit(i).queued = false;
}

void SessionStore::use(const std::string& id) const
{
    auto at = loaded_.find(id);
    if (at != loaded_.end()) {
        // Only the time of use changes: the content is memory's already.
        const_cast<std::chrono::steady_clock::time_point&>(at->second) = std::chrono::steady_clock::now();
        return;
    }
    // Reading a session in from its file changes nothing a caller sees.
    const_cast<SessionStore*>(this)->load_content(id);
}

std::optional<fs::path> SessionStore::file_to_read(std::string_view session_id) const
{
    ready();
    std::string id(session_id);
    if (loaded_.contains(id) || !seen_.contains(id) || !is_session_id(id))
        return std::nullopt;
    return file_of(id);
}

void SessionStore::take_in_read(std::string_view session_id, SessionFileSnapshot&& read)
{
    ready();
    std::string id(session_id);
    auto seen = seen_.find(id);
    if (loaded_.contains(id) || seen == seen_.end() || !read.stamp || !(*read.stamp == seen->second))
        return;
    load_content(id, &read);
}

void SessionStore::load_content(const std::string& id, SessionFileSnapshot* read)
{
    if (!is_session_id(id) || !(seen_.contains(id) || sessions_.contains(id)))
        return;
    if (auto seen = seen_.find(id); seen != seen_.end()) {
        fs::path path = file_of(id);
        const SessionStamp known = seen->second;
        // Memory's record is the newer while the file is the one it knows
        // (a change of the record may be on its way to the file).
        std::optional<models::Session> mine;
        if (auto s = sessions_.find(id); s != sessions_.end()) {
            // The copy goes back in place of the file's record.
            KeptAllocations kept;
            mine = s->second;
        }
        const std::optional<ListPlace> was = place_of(id);
        SessionFileSnapshot snap = read ? std::move(*read) : read_session_file(path);
        const bool same = snap.stamp && *snap.stamp == known;
        bool rewrite = take_in(id, path, std::move(snap));
        if (same && mine) {
            // Reading the messages in moves nothing in the list.
            sessions_[id] = std::move(*mine);
            place(id, was ? &*was : nullptr);
        }
        if (same)
            clear_stale_queued(id);
        if (rewrite) {
            auto lock = file_lock(id);
            auto written = lock ? write_session(id) : Result<void>(fail(std::move(lock.error())));
            if (!written)
                log::linef("sessions", "{}", written.error().to_string());
        }
        // The file went away meanwhile: take_in forgot the session.
        if (!seen_.contains(id) && !sessions_.contains(id))
            return;
    }
    messages_.try_emplace(id);
    todos_.try_emplace(id);
    loaded_[id] = std::chrono::steady_clock::now();
    // Prices follow the catalogue of this program; the file takes them in
    // at its next write.
    reprice(id);
    measure_messages(id);
}

void SessionStore::measure_messages(const std::string& id)
{
    if (!measure_)
        return;
    if (auto list = messages_.find(id); list != messages_.end())
        (void)list->second.measured(measure_, 0, list->second.size());
}

size_t SessionStore::let_go_idle(std::chrono::steady_clock::duration idle) { return let_go_idle(idle, idle); }

size_t SessionStore::let_go_idle(std::chrono::steady_clock::duration idle,
                                 std::chrono::steady_clock::duration idle_small)
{
    ready();
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::string> ids;
    for (const auto& [id, used] : loaded_) {
        auto seen = seen_.find(id);
        // A session whose write is under way keeps its messages until it
        // has ended.
        if (seen == seen_.end() || held_.contains(id) || unsaved_.contains(id) || writing(id))
            continue;
        if (now - used < (seen->second.file.size < kRecordFileThreshold ? idle_small : idle))
            continue;
        if (auto q = queues_.find(id); q != queues_.end() && !q->second.empty())
            continue;
        // A turn that waits on its model keeps the messages it goes on with.
        if (auto s = sessions_.find(id); s != sessions_.end() && s->second.state == models::SessionState::Working)
            continue;
        ids.push_back(id);
    }
    size_t let_go = 0;
    for (const auto& id : ids) {
        // What the journal holds goes into the file before the messages go.
        fold_journal(id);
        if (!loaded_.contains(id) || unsaved_.contains(id))
            continue;
        messages_.erase(id);
        todos_.erase(id);
        loaded_.erase(id);
        ++let_go;
    }
    // A lock let go leaves its entry behind, which would keep the lock's
    // block for good.
    std::erase_if(file_locks_, [](const auto& entry) { return entry.second.expired(); });
    if (index_dirty_ && let_go > 0)
        if (auto r = save_index(); !r)
            log::linef("sessions", "{}", r.error().to_string());
    return let_go;
}

bool SessionStore::holds_messages(std::string_view session_id) const
{
    ready();
    return loaded_.contains(std::string(session_id));
}

Result<void> SessionStore::save_index()
{
    ready();
    std::vector<SessionIndexEntry> entries;
    entries.reserve(seen_.size());
    for (const auto& [id, stamp] : seen_) {
        // Memory holds what its file lacks: the file is parsed next time.
        if (held_.contains(id) || unsaved_.contains(id))
            continue;
        SessionIndexEntry e;
        e.id = id;
        e.stamp = stamp;
        if (auto s = sessions_.find(id); s != sessions_.end())
            e.session = s->second;
        if (auto d = on_disk_.find(id); d != on_disk_.end())
            e.file_session = d->second;
        if (auto p = placed_.find(id); p != placed_.end())
            e.place = std::pair(p->second.place.stamp, p->second.place.seq);
        e.queued = queued_in_file_.contains(id);
        if (auto list = messages_.find(id); list != messages_.end() && !e.queued)
            for (const auto& m : list->second.items())
                if (m.queued) {
                    e.queued = true;
                    break;
                }
        entries.push_back(std::move(e));
    }
    // Newest first, as the list shows them: the first page is the head of
    // the file.
    auto key = [](const SessionIndexEntry& e) {
        return e.place ? std::tie(e.place->first, e.place->second, e.id) : std::tie(kNoStamp, kNoSeq, e.id);
    };
    std::sort(entries.begin(), entries.end(),
              [&](const SessionIndexEntry& a, const SessionIndexEntry& b) { return key(a) > key(b); });
    // The index can always be made again from the files: a crash may leave
    // it old or missing, never wrong (each entry carries its file's stamp).
    std::map<std::string, size_t> listed;
    listed[""] = listed_.size();
    for (const auto& [ws, order] : listed_in_)
        if (!ws.empty())
            listed[ws] = order.size();
    TRY(replace_text_unflushed(index_file(), render_session_index(entries, &listed)));
    index_dirty_ = false;
    return ok();
}

}  // namespace pelunox::stores
