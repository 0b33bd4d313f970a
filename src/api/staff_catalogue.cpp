#include "api/staff_catalogue.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string_view>
#include <tuple>

#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "agents/agent.hpp"
#include "agents/catalogue.hpp"
#include "app/app_state.hpp"
#include "core/json/json.hpp"
#include "staff/staff_store.hpp"

namespace pelunox::api::staff_routes {

namespace fs = std::filesystem;

class StaffCatalogue::State final : public staff::StaffObserver, public std::enable_shared_from_this<State> {
public:
    explicit State(std::filesystem::path personas_dir);
    ~State() override;
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void follow(staff::StaffStore& store);
    CatalogueText answer();

    void member_changed(const staff::Staff& now) override;
    void member_removed(const std::string& name) override;
    void members_cleared() override;

private:
    // What a file's status says of its version.
    struct Version {
        bool present = false;
        dev_t device = 0;
        ino_t inode = 0;
        timespec modified{};
        timespec changed{};
        off_t size = 0;
        bool operator==(const Version&) const;
    };
    // An entry's place in the answer: its agent's name, then files before
    // members, then a file's place in the folder's listing.
    struct Key {
        std::string name;
        int member = 0;
        size_t index = 0;
        bool operator<(const Key& other) const;
    };
    // The entries in their order, kept in blocks of a few dozen, each
    // block with its answer text joined once, so that a change joins again
    // only its block.
    class Entries {
    public:
        void put(const Key& key, std::string text);
        std::optional<std::string> take(const Key& key);
        void parts(CatalogueText& out);

    private:
        struct Block {
            std::vector<std::pair<Key, std::string>> items;
            std::shared_ptr<const std::string> text;  // null: to be joined
        };
        using Blocks = std::map<Key, Block>;
        // A block holds the keys from its own key up to the next block's.
        Blocks::iterator block_of(const Key& key);
        Blocks blocks_;
    };
    struct Member {
        std::string title;
        std::filesystem::path dir;
        int watch = -1;         // the watch of `dir`; -1: none
        bool by_status = true;  // compared by status at each answer
        Version seen;
        bool listed = false;  // has an entry (its persona file has a head)
    };
    // The watch of a folder named by path, with the folder it was made on.
    struct FolderWatch {
        int watch = -1;
        dev_t device = 0;
        ino_t inode = 0;
    };
    struct File {
        std::filesystem::path path;
        size_t index = 0;
        bool stale = true;
        bool by_status = false;
        Version seen;
        std::optional<Key> key;  // set when the file gives an entry
    };

    static Version version_of(const std::filesystem::path& path);
    // Watches the folder; false when it cannot be watched.
    bool watch_folder(FolderWatch& w, const std::filesystem::path& dir);
    // Drops the watch when the path no longer names the folder it watches
    // (the folder replaced under its name, or a parent moved: neither
    // reaches the old watch); true when it did.
    bool drop_when_moved(FolderWatch& w, const std::filesystem::path& dir);
    // Reads the pending notifications and marks what they name.
    void drain();
    void note_member_folder(int watch, const std::string& name, uint32_t mask);
    void mark_member(const std::string& name);
    void mark_all();
    void read_member(const std::string& name, Member& m);
    void unlist_member(const std::string& name, Member& m);
    void drop_watch(const std::string& name, Member& m);
    void forget_dir(const std::string& name, const Member& m);
    void catalogue_files();
    void read_file(File& f);
    // Applies what the store told since the last answer.
    void apply_told();
    void forget_member(const std::string& name);

    const std::filesystem::path personas_dir_;
    std::mutex mutex_;
    int notify_fd_ = -1;
    std::atomic<bool> following_ = false;
    std::filesystem::path staff_dir_;
    FolderWatch staff_watch_;
    FolderWatch personas_watch_;
    bool rescan_ = true;  // the catalogue folder's listing is to be read again
    std::vector<File> files_;
    std::unordered_map<std::string, Member> members_;  // the enabled ones, by name
    std::unordered_map<int, std::vector<std::string>> by_watch_;
    std::unordered_map<std::string, std::vector<std::string>> by_dir_;  // member folder -> members
    std::unordered_set<std::string> stale_;                             // members to read again
    std::unordered_set<std::string> by_status_;                         // members compared by status
    Entries entries_;
    std::shared_ptr<const std::string> builtins_;
    // What the store told of a member, the latest of each: enabled with its
    // folder and title, or (not enabled) removed or disabled.
    struct Told {
        bool enabled = false;
        std::filesystem::path dir;
        std::string title;
    };
    std::mutex told_mutex_;  // guards the two below; taken alone, or while mutex_ is held
    bool told_cleared_ = false;
    std::unordered_map<std::string, Told> told_;
};

namespace {

// Everything that can change what a folder's files say, or the folder.
constexpr uint32_t kFolderChanges = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                    IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// What changes which files a folder holds, or the folder itself.
constexpr uint32_t kListingChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t kWatchGone = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

constexpr std::string_view kPersonaFile = "persona.md";

bool catalogue_file_name(const fs::path& path)
{
    auto ext = path.extension();
    return ext == ".md" || ext == ".markdown";
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether every change to the file reaches the watch of its folder: not so
// for a symbolic link, nor for a file with other names, in other folders.
bool seen_by_its_folder(const fs::path& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return true;
    return !S_ISLNK(st.st_mode) && !(S_ISREG(st.st_mode) && st.st_nlink > 1);
}

bool folder_identity(const fs::path& dir, dev_t& device, ino_t& inode)
{
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    device = st.st_dev;
    inode = st.st_ino;
    return true;
}

// The entry a persona file gives, as answer text, with a member's name and
// title laid over it when `member` is not empty; nothing when the file has
// no head.
std::optional<std::pair<std::string, std::string>> persona_entry(const fs::path& path, const std::string& member = {},
                                                                 const std::string& title = {})
{
    auto agent = agents::parse_persona_file(path);
    if (!agent)
        return std::nullopt;
    agent->persona.reset();
    if (!member.empty()) {
        agent->name = member;
        if (!title.empty())
            agent->title = title;
        agent->description = "Staff: " + member;
        agent->file = path;
    }
    return std::pair{agent->name, to_compact_json(agent->to_json())};
}

}  // namespace

bool StaffCatalogue::State::Version::operator==(const Version& o) const
{
    if (present != o.present)
        return false;
    return !present || (device == o.device && inode == o.inode && size == o.size && same_time(modified, o.modified) &&
                        same_time(changed, o.changed));
}

bool StaffCatalogue::State::Key::operator<(const Key& o) const
{
    return std::tie(name, member, index) < std::tie(o.name, o.member, o.index);
}

// ---- the answer text ----

std::string CatalogueText::joined() const
{
    std::string out;
    out.reserve(size);
    out += '[';
    out += *builtins;
    for (const auto& part : parts)
        out += *part;
    out += ']';
    return out;
}

StaffCatalogue::State::Entries::Blocks::iterator StaffCatalogue::State::Entries::block_of(const Key& key)
{
    auto it = blocks_.upper_bound(key);
    return it == blocks_.begin() ? blocks_.end() : std::prev(it);
}

void StaffCatalogue::State::Entries::put(const Key& key, std::string text)
{
    constexpr size_t kMostPerBlock = 64;
    auto it = block_of(key);
    if (it == blocks_.end()) {
        if (blocks_.empty()) {
            it = blocks_.emplace(key, Block{}).first;
        } else {
            // Before every block: the first one takes it, under its key.
            auto node = blocks_.extract(blocks_.begin());
            node.key() = key;
            it = blocks_.insert(std::move(node)).position;
        }
    }
    auto& items = it->second.items;
    auto at = std::lower_bound(items.begin(), items.end(), key,
                               [](const auto& item, const Key& k) { return item.first < k; });
    if (at != items.end() && !(key < at->first))
        at->second = std::move(text);
    else
        items.insert(at, {key, std::move(text)});
    it->second.text.reset();
    if (items.size() > 2 * kMostPerBlock) {
        Block upper;
        upper.items.assign(std::make_move_iterator(items.begin() + kMostPerBlock),
                           std::make_move_iterator(items.end()));
        items.erase(items.begin() + kMostPerBlock, items.end());
        Key first = upper.items.front().first;
        blocks_.emplace(std::move(first), std::move(upper));
    }
}

std::optional<std::string> StaffCatalogue::State::Entries::take(const Key& key)
{
    auto it = block_of(key);
    if (it == blocks_.end())
        return std::nullopt;
    auto& items = it->second.items;
    auto at = std::lower_bound(items.begin(), items.end(), key,
                               [](const auto& item, const Key& k) { return item.first < k; });
    if (at == items.end() || key < at->first)
        return std::nullopt;
    std::string text = std::move(at->second);
    items.erase(at);
    it->second.text.reset();
    if (items.empty())
        blocks_.erase(it);
    return text;
}

void StaffCatalogue::State::Entries::parts(CatalogueText& out)
{
    out.size = 2 + out.builtins->size();
    out.parts.reserve(blocks_.size());
    for (auto& [key, block] : blocks_) {
        if (!block.text) {
            size_t size = 0;
            for (const auto& item : block.items)
                size += item.second.size() + 1;
            std::string text;
            text.reserve(size);
            for (const auto& item : block.items) {
                text += ',';
                text += item.second;
            }
            block.text = std::make_shared<const std::string>(std::move(text));
        }
        out.size += block.text->size();
        out.parts.push_back(block.text);
    }
}

StaffCatalogue::State::State(fs::path personas_dir)
    : personas_dir_(std::move(personas_dir)),
      notify_fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    std::string builtins;
    for (std::string_view name : {"build", "plan", "debug"}) {
        builtins += builtins.empty() ? "" : ",";
        builtins += to_compact_json(agents::builtin(name).to_json());
    }
    builtins_ = std::make_shared<const std::string>(std::move(builtins));
}

StaffCatalogue::State::~State()
{
    if (notify_fd_ >= 0)
        ::close(notify_fd_);
}

void StaffCatalogue::State::follow(staff::StaffStore& store)
{
    // Once following, a write passes here without the lock: an answer holds
    // it while it reads, and the caller holds the store's lock, which the
    // next write would then wait for.
    if (following_.load(std::memory_order_acquire))
        return;
    {
        std::lock_guard lock(mutex_);
        if (following_.load(std::memory_order_relaxed))
            return;
        staff_dir_ = store.base_dir();
        following_.store(true, std::memory_order_release);
    }
    store.observe(weak_from_this());
}

// ---- what the store tells ----

// The store tells under its own lock: what it tells is only noted here, by
// member, and applied by the next answer, so that a write never waits for
// another write's answer to finish reading.

void StaffCatalogue::State::member_changed(const staff::Staff& now)
{
    std::lock_guard lock(told_mutex_);
    told_[now.name] = now.enabled ? Told{true, now.dir, now.title} : Told{};
}

void StaffCatalogue::State::member_removed(const std::string& name)
{
    std::lock_guard lock(told_mutex_);
    told_[name] = Told{};
}

void StaffCatalogue::State::members_cleared()
{
    std::lock_guard lock(told_mutex_);
    told_.clear();
    told_cleared_ = true;
}

void StaffCatalogue::State::apply_told()
{
    std::unordered_map<std::string, Told> told;
    bool cleared = false;
    {
        std::lock_guard lock(told_mutex_);
        told.swap(told_);
        std::swap(cleared, told_cleared_);
    }
    if (cleared) {
        for (auto& [name, m] : members_) {
            unlist_member(name, m);
            drop_watch(name, m);
        }
        members_.clear();
        by_dir_.clear();
        stale_.clear();
        by_status_.clear();
    }
    for (auto& [name, now] : told) {
        if (!now.enabled) {
            forget_member(name);
            continue;
        }
        Member& m = members_[name];
        if (m.dir != now.dir) {
            drop_watch(name, m);
            forget_dir(name, m);
            m.dir = std::move(now.dir);
            by_dir_[m.dir.string()].push_back(name);
        }
        m.title = std::move(now.title);
        // Read again whatever changed: the store may have written the
        // persona file within the time stamp of the version last read.
        stale_.insert(name);
    }
}

void StaffCatalogue::State::forget_member(const std::string& name)
{
    auto it = members_.find(name);
    if (it == members_.end())
        return;
    unlist_member(name, it->second);
    drop_watch(name, it->second);
    forget_dir(name, it->second);
    members_.erase(it);
    stale_.erase(name);
    by_status_.erase(name);
}

// ---- the members ----

void StaffCatalogue::State::unlist_member(const std::string& name, Member& m)
{
    if (!m.listed)
        return;
    (void)entries_.take(Key{name, 1, 0});
    m.listed = false;
}

void StaffCatalogue::State::drop_watch(const std::string& name, Member& m)
{
    if (m.watch < 0)
        return;
    auto it = by_watch_.find(m.watch);
    if (it != by_watch_.end()) {
        std::erase(it->second, name);
        if (it->second.empty()) {
            ::inotify_rm_watch(notify_fd_, m.watch);
            by_watch_.erase(it);
        }
    }
    m.watch = -1;
}

void StaffCatalogue::State::forget_dir(const std::string& name, const Member& m)
{
    auto it = by_dir_.find(m.dir.string());
    if (it == by_dir_.end())
        return;
    std::erase(it->second, name);
    if (it->second.empty())
        by_dir_.erase(it);
}

void StaffCatalogue::State::mark_member(const std::string& name)
{
    if (members_.contains(name))
        stale_.insert(name);
}

void StaffCatalogue::State::mark_all()
{
    for (auto& [name, m] : members_)
        stale_.insert(name);
    rescan_ = true;
}

void StaffCatalogue::State::read_member(const std::string& name, Member& m)
{
    unlist_member(name, m);
    // The folder is watched before the file is read, so that no change
    // after the reading goes unnoticed.
    const fs::path persona = m.dir / kPersonaFile;
    int watch = notify_fd_ >= 0 ? ::inotify_add_watch(notify_fd_, m.dir.c_str(), kFolderChanges) : -1;
    if (watch != m.watch) {
        drop_watch(name, m);
        if (watch >= 0) {
            m.watch = watch;
            by_watch_[watch].push_back(name);
        }
    }
    m.by_status = m.watch < 0 || !seen_by_its_folder(persona);
    if (m.by_status) {
        m.seen = version_of(persona);
        by_status_.insert(name);
    } else {
        by_status_.erase(name);
    }
    if (auto entry = persona_entry(persona, name, m.title)) {
        entries_.put(Key{name, 1, 0}, std::move(entry->second));
        m.listed = true;
    }
}

// ---- the catalogue folder ----

void StaffCatalogue::State::read_file(File& f)
{
    if (f.key) {
        (void)entries_.take(*f.key);
        f.key.reset();
    }
    f.by_status = personas_watch_.watch < 0 || !seen_by_its_folder(f.path);
    if (f.by_status)
        f.seen = version_of(f.path);
    if (auto entry = persona_entry(f.path)) {
        f.key = Key{std::move(entry->first), 0, f.index};
        entries_.put(*f.key, std::move(entry->second));
    }
    f.stale = false;
}

void StaffCatalogue::State::catalogue_files()
{
    // Watched from the moment it exists; every file is read again once
    // watched, as the files changed unwatched until then.
    bool anew = drop_when_moved(personas_watch_, personas_dir_);
    if (personas_watch_.watch < 0 && watch_folder(personas_watch_, personas_dir_))
        anew = true;
    if (anew) {
        for (File& f : files_)
            f.stale = true;
        rescan_ = true;
    }
    if (personas_watch_.watch < 0)
        rescan_ = true;
    if (!rescan_) {
        for (File& f : files_)
            if (f.stale || (f.by_status && !(version_of(f.path) == f.seen)))
                read_file(f);
        return;
    }
    rescan_ = false;
    std::vector<File> listed;
    std::error_code ec;
    for (fs::directory_iterator it(personas_dir_, ec), end; !ec && it != end; it.increment(ec))
        if (catalogue_file_name(it->path())) {
            File f;
            f.path = it->path();
            f.index = listed.size();
            listed.push_back(std::move(f));
        }
    // The files read before, with their entries' texts taken out, so that
    // an unchanged file keeps its entry at its new place in the listing.
    struct Kept {
        File file;
        std::optional<std::string> text;
    };
    std::unordered_map<std::string, Kept> before;
    for (File& f : files_) {
        Kept kept{f, std::nullopt};
        if (f.key)
            kept.text = entries_.take(*f.key);
        before.insert_or_assign(f.path.string(), std::move(kept));
    }
    for (File& now : listed) {
        auto it = before.find(now.path.string());
        const bool unchanged = it != before.end() && !it->second.file.stale &&
                               (!it->second.file.by_status || version_of(now.path) == it->second.file.seen) &&
                               (!it->second.file.key || it->second.text);
        if (!unchanged) {
            read_file(now);
            continue;
        }
        const File& old = it->second.file;
        now.stale = false;
        now.by_status = old.by_status;
        now.seen = old.seen;
        if (old.key) {
            now.key = Key{old.key->name, 0, now.index};
            entries_.put(*now.key, std::move(*it->second.text));
        }
    }
    files_ = std::move(listed);
}

// ---- notifications ----

void StaffCatalogue::State::note_member_folder(int watch, const std::string& name, uint32_t mask)
{
    auto it = by_watch_.find(watch);
    if (it == by_watch_.end())
        return;
    const std::vector<std::string> members = it->second;
    if (mask & kWatchGone) {
        // The folder went or moved: its watch no longer tells of the path.
        for (const std::string& member : members) {
            auto m = members_.find(member);
            if (m != members_.end())
                drop_watch(member, m->second);
            mark_member(member);
        }
        return;
    }
    if (name == kPersonaFile)
        for (const std::string& member : members)
            mark_member(member);
}

void StaffCatalogue::State::drain()
{
    if (notify_fd_ < 0)
        return;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(notify_fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const std::string name = event->len ? std::string(event->name) : std::string();
            if (event->mask & IN_Q_OVERFLOW) {
                mark_all();
            } else if (event->wd == personas_watch_.watch) {
                if (event->mask & kWatchGone) {
                    if (!(event->mask & IN_IGNORED))
                        ::inotify_rm_watch(notify_fd_, personas_watch_.watch);
                    personas_watch_.watch = -1;
                    for (File& f : files_)
                        f.stale = true;
                    rescan_ = true;
                } else if (event->mask & kListingChanges) {
                    rescan_ = true;
                } else {
                    for (File& f : files_)
                        if (f.path.filename() == name)
                            f.stale = true;
                }
            } else if (event->wd == staff_watch_.watch) {
                if (event->mask & kWatchGone) {
                    if (!(event->mask & IN_IGNORED))
                        ::inotify_rm_watch(notify_fd_, staff_watch_.watch);
                    staff_watch_.watch = -1;
                    mark_all();
                } else if (event->mask & kListingChanges) {
                    // A member folder made, removed or moved under its name.
                    auto it = by_dir_.find((staff_dir_ / name).string());
                    if (it != by_dir_.end())
                        for (const std::string& member : std::vector<std::string>(it->second)) {
                            drop_watch(member, members_.at(member));
                            stale_.insert(member);
                        }
                }
            } else {
                note_member_folder(event->wd, name, event->mask);
            }
        }
    }
}

CatalogueText StaffCatalogue::State::answer()
{
    std::lock_guard lock(mutex_);
    apply_told();
    drain();
    // Every member is read again once the staff folder is watched anew: its
    // folders may have changed unwatched.
    if (!staff_dir_.empty()) {
        bool anew = drop_when_moved(staff_watch_, staff_dir_);
        if (staff_watch_.watch < 0 && watch_folder(staff_watch_, staff_dir_))
            anew = true;
        if (anew)
            mark_all();
    }
    catalogue_files();
    for (const std::string& name : by_status_) {
        Member& m = members_.at(name);
        if (!(version_of(m.dir / kPersonaFile) == m.seen))
            stale_.insert(name);
    }
    for (const std::string& name : stale_)
        read_member(name, members_.at(name));
    stale_.clear();
    CatalogueText text;
    text.builtins = builtins_;
    entries_.parts(text);
    return text;
}

bool StaffCatalogue::State::watch_folder(FolderWatch& w, const fs::path& dir)
{
    if (notify_fd_ < 0)
        return false;
    FolderWatch before, after;
    if (!folder_identity(dir, before.device, before.inode))
        return false;
    int watch = ::inotify_add_watch(notify_fd_, dir.c_str(), kFolderChanges);
    if (watch < 0)
        return false;
    // The folder replaced while the watch was made: which one it watches
    // is not known.
    if (!folder_identity(dir, after.device, after.inode) || after.device != before.device ||
        after.inode != before.inode) {
        ::inotify_rm_watch(notify_fd_, watch);
        return false;
    }
    w = FolderWatch{watch, before.device, before.inode};
    return true;
}

bool StaffCatalogue::State::drop_when_moved(FolderWatch& w, const fs::path& dir)
{
    if (w.watch < 0)
        return false;
    dev_t device = 0;
    ino_t inode = 0;
    if (folder_identity(dir, device, inode) && device == w.device && inode == w.inode)
        return false;
    ::inotify_rm_watch(notify_fd_, w.watch);
    w.watch = -1;
    return true;
}

StaffCatalogue::State::Version StaffCatalogue::State::version_of(const fs::path& path)
{
    Version v;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return v;
    v.present = true;
    v.device = st.st_dev;
    v.inode = st.st_ino;
    v.modified = st.st_mtim;
    v.changed = st.st_ctim;
    v.size = st.st_size;
    return v;
}

StaffCatalogue::StaffCatalogue(fs::path personas_dir) : state_(std::make_shared<State>(std::move(personas_dir))) {}

StaffCatalogue::~StaffCatalogue() = default;

void StaffCatalogue::follow(staff::StaffStore& store) { state_->follow(store); }

CatalogueText StaffCatalogue::answer() { return state_->answer(); }

std::shared_ptr<StaffCatalogue> staff_catalogue(const ApiState& state)
{
    return state.app->registered.get_or_create<StaffCatalogue>(
        [&] { return std::make_shared<StaffCatalogue>(agents::personas_dir(state.app->data_dir)); });
}

}  // namespace pelunox::api::staff_routes
