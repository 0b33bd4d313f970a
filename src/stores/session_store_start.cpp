// A session store's folder loaded by a thread of its own, and the early
// answers while it loads (stores/session_start.hpp).

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

#include "core/log.hpp"
#include "stores/files.hpp"
#include "stores/session_index.hpp"
#include "stores/session_start.hpp"

namespace fs = std::filesystem;

namespace pelunox::stores {

namespace {

// The early list reads this many listed sessions of the index at most, and
// the heads of this many session files at most when there is no index; its
// answers look again at the files of a folder of this many at most.
constexpr size_t kEarlyListed = 500;
constexpr size_t kEarlyFiles = 2000;
// Only a folder of this many listed sessions loads in the background once
// its early list is read, or one whose session files, read without an
// index, hold this much; any other is loaded before the store is made.
constexpr size_t kLargeFolder = 1000;
constexpr uintmax_t kLargeBytes = 32u << 20;

}  // namespace

SessionStore::SessionStore(std::optional<fs::path> dir) : dir_(dir ? std::move(*dir) : default_dir())
{
    try {
        start_ = std::make_shared<SessionStart>(dir_);
    } catch (const std::system_error&) {
        load();  // no thread to spare: here and now
        return;
    }
    if (start_->wait_small())
        ready();
}

SessionStore::SessionStore(std::shared_ptr<SessionStart> start) : dir_(start->dir()), start_(std::move(start))
{
    start_->let_load();
    if (start_->wait_small())
        ready();
}

void SessionStore::ready() const
{
    if (!start_)
        return;
    std::shared_ptr<SessionStart> start = start_;
    std::unique_ptr<SessionStore> loaded = start->take();
    auto& self = const_cast<SessionStore&>(*this);
    Attached attached = std::move(self.attached_);
    const MessageMeasure measure = self.measure_;
    std::shared_ptr<FlushGate> gate = self.gate_;
    if (loaded) {
        self = std::move(*loaded);
    } else {
        // The thread failed (out of memory, say): loaded here instead.
        fs::path dir = self.dir_;
        self = SessionStore(LoadNow{}, std::move(dir));
    }
    self.attached_ = std::move(attached);
    self.measure_ = measure;
    self.gate_ = std::move(gate);
    self.start_.reset();
}

// ---- the thread ----

SessionStart::SessionStart(fs::path dir, std::function<void()> before_load) : dir_(std::move(dir))
{
    thread_ = std::thread([this, before_load = std::move(before_load)] { run(before_load); });
}

SessionStart::SessionStart(fs::path dir, HoldLoad) : dir_(std::move(dir)), held_(true)
{
    thread_ = std::thread([this] { run({}); });
}

void SessionStart::run(std::function<void()> before_load)
{
    try {
        read_early();
    } catch (...) {
        std::lock_guard lock(mu_);
        early_ = {};
        early_done_ = true;
    }
    cv_.notify_all();
    bool load = true;
    {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !held_ || let_load_ || dropped_; });
        load = !dropped_;
    }
    // Behind the start's own work: the folder is loaded while the manager
    // already answers (the early list above is what those first answers
    // wait for, so it is read at the thread's own priority).
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 5);
    if (load && before_load)
        before_load();
    std::unique_ptr<SessionStore> loaded;
    std::vector<std::shared_ptr<WholeLater>> finished;
    if (load) {
        try {
            loaded.reset(new SessionStore(SessionStore::LoadNow{}, dir_));
        } catch (...) {
            loaded.reset();
        }
    }
    {
        std::lock_guard lock(mu_);
        // Listed before any store can change the folder: the list of the
        // load itself, which the streamed answers' heads were read against.
        for (auto& later : whole_later_) {
            try {
                if (loaded)
                    later->sessions = loaded->list_sessions(later->workspace_id);
            } catch (...) {
                later->sessions.reset();  // that answer breaks off; the store is loaded still
            }
        }
        finished.swap(whole_later_);
        store_ = std::move(loaded);
        loaded_ = true;
        early_ = {};
    }
    for (auto& later : finished)
        later->finish();
    cv_.notify_all();
}

// The wake is called under the lock, so that once forget_wake() returns it
// is not called any more (a wake only posts to its waiter's executor).
void SessionStart::WholeLater::when_done(std::function<void()> wake)
{
    std::lock_guard lock(mu_);
    if (done.load(std::memory_order_acquire))
        wake();
    else
        wake_ = std::move(wake);
}

void SessionStart::WholeLater::forget_wake()
{
    std::lock_guard lock(mu_);
    wake_ = nullptr;
}

void SessionStart::WholeLater::finish()
{
    std::lock_guard lock(mu_);
    done.store(true, std::memory_order_release);
    if (wake_)
        std::exchange(wake_, nullptr)();
}

void SessionStart::let_load()
{
    {
        std::lock_guard lock(mu_);
        let_load_ = true;
    }
    cv_.notify_all();
}

SessionStart::~SessionStart()
{
    {
        std::lock_guard lock(mu_);
        dropped_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

bool SessionStart::wait(std::optional<std::chrono::milliseconds> bound)
{
    std::unique_lock lock(mu_);
    if (bound)
        return cv_.wait_for(lock, *bound, [&] { return loaded_; });
    cv_.wait(lock, [&] { return loaded_; });
    return true;
}

bool SessionStart::wait_small()
{
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] {
        return loaded_ ||
               (early_done_ && early_.usable && (early_.totals[""] >= kLargeFolder || early_.bytes >= kLargeBytes));
    });
    return loaded_;
}

std::unique_ptr<SessionStore> SessionStart::take()
{
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return loaded_; });
    return std::move(store_);
}

bool SessionStart::early_ready(std::unique_lock<std::mutex>& lock)
{
    cv_.wait(lock, [&] { return early_done_ || loaded_; });
    return !loaded_ && early_.usable;
}

void SessionStart::read_early()
{
    const bool made = early_from_index() || early_from_files();
    std::lock_guard lock(mu_);
    // As the load leaves them: no turn runs at a start.
    for (auto& [at, s] : early_.head)
        if (s.state == models::SessionState::Working)
            s.state = models::SessionState::Idle;
    early_.usable = made;
    early_done_ = true;
}

bool SessionStart::early_from_index()
{
    int fd = ::open((dir_ / std::string(kSessionIndexName)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    Early early;
    std::string text;
    size_t line_at = 0;
    bool header = false, end = false;
    size_t shown = 0;
    // Reads on while the lines read hold fewer listed sessions than wanted.
    while (!end && shown < kEarlyListed) {
        size_t nl = text.find('\n', line_at);
        if (nl == std::string::npos) {
            char buf[64 * 1024];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0)
                return false;
            if (n == 0) {
                end = true;
                nl = text.size();
                if (nl == line_at)
                    break;
            } else {
                text.erase(0, line_at);
                line_at = 0;
                text.append(buf, static_cast<size_t>(n));
                continue;
            }
        }
        std::string_view line(text.data() + line_at, nl - line_at);
        line_at = nl + 1;
        if (!header) {
            auto totals = parse_session_index_header(line);
            if (!totals || !totals->contains(""))
                return false;  // another version, other prices, or no counts
            for (auto& [ws, n] : *totals)
                early.totals[ws] = n;
            header = true;
            continue;
        }
        if (line == "]}")
            break;
        auto e = parse_session_index_line(line);
        if (!e)
            return false;
        early.seen[e->id] = e->stamp;
        if (!e->session || !e->place)
            continue;
        // Listed as the index has it only while its files are as it knew them.
        auto stamp = session_stamp_of(dir_ / (e->id + ".json"));
        if (!stamp || !(*stamp == e->stamp))
            return false;
        if (!SessionStore::listed(*e->session))
            continue;
        ++shown;
        early.head.emplace_back(ListPlace{e->place->first, e->place->second, e->id}, std::move(*e->session));
    }
    early.complete = shown < kEarlyListed;
    if (early.complete && early.head.size() != early.totals[""])
        return false;
    early.seen_all = early.complete && early.seen.size() <= kEarlyFiles;
    if (!early.seen_all)
        early.seen.clear();
    std::lock_guard lock(mu_);
    early_ = std::move(early);
    return true;
}

bool SessionStart::early_from_files()
{
    Early early;
    std::error_code ec;
    size_t files = 0;
    for (fs::directory_iterator it(dir_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string ext = path.extension().string();
        if (ext == ".journal")
            return false;  // a change its file does not hold yet
        if (ext != ".json")
            continue;
        std::string id = path.stem().string();
        if (!is_session_id(id))
            continue;
        if (++files > kEarlyFiles)
            return false;
        std::error_code size_ec;
        if (auto size = it->file_size(size_ec); !size_ec)
            early.bytes += size;
        // Taken before the head is read: a file replaced meanwhile no longer
        // matches it when the whole list looks again.
        auto stamp = session_stamp_of(path);
        if (!stamp)
            return false;
        auto head = read_session_head(path);
        if (!head)
            return false;
        early.seen.emplace(id, *stamp);
        if (!*head)
            continue;
        models::Session& s = **head;
        if (s.id != id)
            return false;  // the load decides what such a file lists
        if (!SessionStore::listed(s))
            continue;
        ListPlace at{s.updated_at, 0, id};
        early.head.emplace_back(std::move(at), std::move(s));
    }
    if (ec)
        return false;
    // An index that reads but no longer describes every file (a stale
    // one): the load takes the record and the place of each file it still
    // describes from it, and so does this list.
    auto index_text = read_text_file(dir_ / std::string(kSessionIndexName));
    if (index_text && *index_text)
        if (auto entries = parse_session_index(**index_text)) {
            std::unordered_map<std::string, size_t> at;
            for (size_t i = 0; i < early.head.size(); ++i)
                at.emplace(early.head[i].first.id, i);
            for (auto& e : *entries) {
                auto read = early.seen.find(e.id);
                if (read == early.seen.end() || !(read->second == e.stamp))
                    continue;
                auto in = at.find(e.id);
                const bool listed = e.session && SessionStore::listed(*e.session);
                if (listed != (in != at.end()))
                    return false;  // the index and the file disagree: the load decides
                if (!listed)
                    continue;
                auto& [place, s] = early.head[in->second];
                s = std::move(*e.session);
                if (e.place)
                    place = ListPlace{e.place->first, e.place->second, e.id};
                else
                    place = ListPlace{s.updated_at, 0, e.id};
            }
        }
    for (const auto& [place, s] : early.head) {
        ++early.totals[""];
        if (!s.workspace_id.empty())
            ++early.totals[s.workspace_id];
    }
    // As the load places them: newest first.
    std::sort(early.head.begin(), early.head.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    early.complete = true;
    early.seen_all = true;
    std::lock_guard lock(mu_);
    early_ = std::move(early);
    return true;
}

// ---- the early answers ----

namespace {

// Whether the folder holds exactly the session files `seen` names, each as
// it was when read, and no journal (a change its file does not hold yet).
bool folder_as_seen(const fs::path& dir, const std::unordered_map<std::string, SessionStamp>& seen)
{
    std::error_code ec;
    size_t found = 0;
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string ext = path.extension().string();
        if (ext == ".journal")
            return false;
        if (ext != ".json")
            continue;
        const std::string id = path.stem().string();
        if (!is_session_id(id))
            continue;
        auto known = seen.find(id);
        if (known == seen.end())
            return false;
        auto stamp = session_stamp_of(path);
        if (!stamp || !(*stamp == known->second))
            return false;
        ++found;
    }
    return !ec && found == seen.size();
}

}  // namespace

std::optional<SessionStore::ListPage> SessionStart::first_page(std::string_view workspace_id, size_t limit)
{
    std::optional<std::unordered_map<std::string, SessionStamp>> seen;
    auto page = first_page_read(workspace_id, limit, seen);
    // An early read that saw every session file answers only while the
    // folder is as it read it; a larger one shows what its head holds.
    if (page && seen && !folder_as_seen(dir_, *seen))
        return std::nullopt;
    return page;
}

std::optional<SessionStore::ListPage>
SessionStart::first_page_read(std::string_view workspace_id, size_t limit,
                              std::optional<std::unordered_map<std::string, SessionStamp>>& seen)
{
    std::unique_lock lock(mu_);
    if (!early_ready(lock))
        return std::nullopt;
    if (early_.seen_all)
        seen = early_.seen;
    ListPage page;
    auto total = early_.totals.find(std::string(workspace_id));
    page.total = total == early_.totals.end() ? 0 : total->second;
    const ListPlace* last = nullptr;
    for (const auto& [at, s] : early_.head) {
        if (!workspace_id.empty() && s.workspace_id != workspace_id)
            continue;
        if (page.sessions.size() == limit)
            break;
        page.sessions.push_back(s);
        last = &at;
    }
    if (page.sessions.size() < limit && page.sessions.size() < page.total)
        return std::nullopt;  // the rest lies beyond what was read
    if (page.total > page.sessions.size() && last)
        page.next = *last;
    return page;
}

std::optional<std::vector<models::Session>> SessionStart::whole_list(std::string_view workspace_id)
{
    std::vector<models::Session> out;
    std::unordered_map<std::string, SessionStamp> seen;
    {
        std::unique_lock lock(mu_);
        if (!early_ready(lock) || !early_.complete || !early_.seen_all)
            return std::nullopt;
        for (const auto& [at, s] : early_.head)
            if (workspace_id.empty() || s.workspace_id == workspace_id)
                out.push_back(s);
        seen = early_.seen;
    }
    // A file put in, removed or written since the early read is the load's
    // to list.
    if (!folder_as_seen(dir_, seen))
        return std::nullopt;
    return out;
}

std::optional<SessionStart::Streamed> SessionStart::streamed_list(std::string_view workspace_id)
{
    std::unique_lock lock(mu_);
    if (!early_ready(lock) || (early_.complete && early_.seen_all))
        return std::nullopt;
    Streamed out;
    for (const auto& [at, s] : early_.head)
        if (workspace_id.empty() || s.workspace_id == workspace_id)
            out.head.push_back(s);
    out.rest = std::make_shared<WholeLater>();
    out.rest->workspace_id = std::string(workspace_id);
    whole_later_.push_back(out.rest);
    return out;
}

std::optional<SessionStart::Latest> SessionStart::latest_page(std::string_view session_id,
                                                                            size_t limit)
{
    std::optional<models::Session> session;
    {
        std::unique_lock lock(mu_);
        if (!early_ready(lock))
            return std::nullopt;
        for (const auto& [at, s] : early_.head)
            if (at.id == session_id) {
                session = s;
                break;
            }
    }
    if (!session || !is_session_id(session_id))
        return std::nullopt;
    const fs::path path = dir_ / (std::string(session_id) + ".json");
    // A journal beside the file is the load's own (a folder with one at the
    // start has no early list): what it adds is the prices of this
    // program, which the page takes below as well.
    auto before = session_stamp_of(path);
    if (!before)
        return std::nullopt;
    auto tail = read_session_tail(path, std::max<size_t>(limit, 1));
    auto after = stamp_of(path);
    if (!tail || !after || !(*after == before->file))
        return std::nullopt;
    Latest out;
    out.session = std::move(*session);
    // As the load will have them: priced by this program, and no message
    // waiting behind a turn (nothing is queued at a start).
    for (auto& m : tail->messages) {
        if (!m.model_id.empty())
            if (double cost = SessionStore::cost_of(m); std::fabs(cost - m.cost) > 1e-12)
                m.cost = cost;
        m.queued = false;
    }
    out.page.more = tail->more;
    out.page.total = tail->messages.size();
    if (out.page.more)
        out.page.total = std::max(static_cast<size_t>(out.session.message_count), out.page.total + 1);
    out.page.messages = std::move(tail->messages);
    out.page.todos = std::move(tail->todos);
    return out;
}

}  // namespace pelunox::stores
