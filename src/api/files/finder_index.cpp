#include "api/files/finder_index.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/text/utf8.hpp"
#include "fs_watcher/tree_watcher.hpp"
#include "unicode/fuzzy_score.hpp"

namespace pelunox::api::files {

namespace fs = std::filesystem;

namespace {

// The bit of each lower-cased ASCII character: letters and digits one each,
// the other signs sharing the rest (a shared bit only lets a name through
// to be scored).
constexpr std::array<std::uint8_t, 128> kCharBit = [] {
    std::array<std::uint8_t, 128> bit{};
    for (int c = 0; c < 128; ++c) {
        if (c >= 'a' && c <= 'z')
            bit[c] = static_cast<std::uint8_t>(c - 'a');
        else if (c >= '0' && c <= '9')
            bit[c] = static_cast<std::uint8_t>(26 + c - '0');
        else
            bit[c] = static_cast<std::uint8_t>(36 + c % 28);
    }
    return bit;
}();

}  // namespace

std::uint64_t char_bits(std::string_view lowered_ascii)
{
    std::uint64_t bits = 0;
    for (char c : lowered_ascii) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 128)
            return ~std::uint64_t{0};
        bits |= std::uint64_t{1} << kCharBit[u];
    }
    return bits;
}

void NameList::push_back(std::string_view text)
{
    Name n;
    n.at = chars_.size();
    n.size = static_cast<std::uint32_t>(text.size());
    n.ascii = ascii_run_end(text, 0) == text.size();
    chars_.append(text);
    std::uint64_t bits = ~std::uint64_t{0};
    if (n.ascii) {
        n.upper = std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
        if (n.upper)
            for (char c : text)
                chars_.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        bits = char_bits(std::string_view(chars_).substr(n.upper ? n.at + n.size : n.at, n.size));
    }
    names_.push_back(n);
    bits_.push_back(bits);
}

FoundName NameList::operator[](std::size_t i) const
{
    const Name& n = names_[i];
    FoundName f;
    f.text = std::string_view(chars_).substr(n.at, n.size);
    f.ascii = n.ascii;
    f.upper = n.upper;
    if (n.ascii)
        f.lowered = n.upper ? std::string_view(chars_).substr(n.at + n.size, n.size) : f.text;
    return f;
}

std::vector<std::size_t> NameList::compact()
{
    NameList kept;
    std::vector<std::size_t> moved(names_.size());
    std::size_t survivors = 0;
    for (const Name& n : names_)
        survivors += n.alive;
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (!names_[i].alive) {
            moved[i] = survivors;
            continue;
        }
        moved[i] = kept.size();
        kept.push_back((*this)[i].text);
    }
    *this = std::move(kept);
    return moved;
}

double entry_score(std::string_view q, bool query_ascii, const FoundName& entry)
{
    if (!query_ascii || !entry.ascii)
        return unicode::fuzzy_score(q, entry.text);
    // fuzzy_score's walk over ASCII, on the kept lower-cased form; the sum is made in the same order, so the score is the same number.
    const std::string_view c = entry.lowered;
    const std::string_view original = entry.text;
    const std::size_t n = c.size();
    if (q.empty() || n == 0 || n < q.size())
        return 0.0;
    double score = 0.0;
    std::size_t from = 0;
    std::size_t last = 0;
    for (std::size_t qi = 0; qi < q.size(); ++qi) {
        // Names are short: a plain loop finds the character sooner than a
        // call of memchr would.
        const char want = q[qi];
        const char* p = c.data() + from;
        const char* end = c.data() + n;
        while (p < end && *p != want)
            ++p;
        if (p == end)
            return 0.0;
        const std::size_t i = static_cast<std::size_t>(p - c.data());
        const bool unchanged = !entry.upper || original[i] == c[i];
        if (i == 0) {
            score += unchanged ? 1.9 : 1.8;
        } else {
            score += 1.0;
            if (qi == 0)
                score += 0.5;
            const char before = c[i - 1];
            if (before == ' ' || before == '-' || before == '.' || before == '/' || before == '_')
                score += 0.3;
            if (qi > 0 && last + 1 == i)
                score += 0.4;
            if (unchanged)
                score += 0.1;
        }
        last = i;
        from = i + 1;
    }
    double quotient = score / (1.0 + 0.05 * static_cast<double>(n - q.size()));
    return std::max(quotient, 0.01);
}

namespace {

struct NameKind {
    bool folder = false;
    bool link = false;
};

// What the entry `name` of the folder is: a link to a folder counts as a
// folder; nothing when it cannot be read.
bool name_kind(int dir_fd, const char* name, unsigned char type, NameKind& out)
{
    out.link = type == DT_LNK;
    out.folder = type == DT_DIR;
    if (type == DT_UNKNOWN) {
        struct stat meta {};
        if (::fstatat(dir_fd, name, &meta, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        out.link = S_ISLNK(meta.st_mode);
        out.folder = S_ISDIR(meta.st_mode);
    }
    if (out.link) {
        struct stat target {};
        out.folder = ::fstatat(dir_fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    }
    return true;
}

// Depth first in listing order; `raw` is the folder's path below the root
// as the file system spells it, with a trailing "/" (empty for the root);
// `visit(raw_path, folder)` for each entry. Links are listed but never
// entered; a folder that cannot be read is listed and passed over.
template <class Visit>
void walk_names(int dir_fd, const std::string& raw, int depth, Visit& visit)
{
    DIR* dir = ::fdopendir(dir_fd);
    if (!dir) {
        ::close(dir_fd);
        return;
    }
    while (struct dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..")
            continue;
        NameKind kind;
        if (!name_kind(::dirfd(dir), e->d_name, e->d_type, kind))
            continue;
        std::string path = raw;
        path += name;
        visit(path, kind.folder);
        if (!kind.folder || kind.link || depth >= kSearchDepth)
            continue;
        int child = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0)
            walk_names(child, path + "/", depth + 1, visit);
    }
    ::closedir(dir);
}

}  // namespace

TreeNames walk_tree(int root_fd)
{
    TreeNames out;
    out.folders.push_back("/");
    auto visit = [&](const std::string& raw, bool folder) {
        if (folder)
            out.folders.push_back(utf8_lossy(raw) + "/");
        else
            out.files.push_back(utf8_lossy(raw));
    };
    int fd = ::dup(root_fd);
    if (fd >= 0)
        walk_names(fd, "", 1, visit);
    return out;
}

FinderIndex::FinderIndex(fs::path root) : root_(std::move(root)) {}

FinderIndex::~FinderIndex() { watcher_.reset(); }

std::shared_ptr<FinderIndex> FinderIndex::open(const fs::path& canonical_root)
{
    std::shared_ptr<FinderIndex> index(new FinderIndex(canonical_root));
    auto watcher = fs_watcher::TreeWatcher::create([raw = index.get()](fs_watcher::Notification n) {
        for (const auto& p : n.paths)
            raw->changed(static_cast<int>(n.kind), p);
    });
    if (!watcher)
        return nullptr;
    // Watched before it is read, so that a change during the walk is taken
    // in after it (each one from what the path is then).
    std::lock_guard lock(index->mu_);
    if (!(*watcher)->watch_recursive(canonical_root))
        return nullptr;
    index->watcher_ = std::move(*watcher);
    int fd = ::open(canonical_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat meta {};
    if (::fstat(fd, &meta) != 0) {
        ::close(fd);
        return nullptr;
    }
    index->dev_ = meta.st_dev;
    index->ino_ = meta.st_ino;
    index->add("", true);
    index->add_below(fd, "", 1);
    return index;
}

bool FinderIndex::same_folder(int root_fd) const
{
    struct stat meta {};
    return ::fstat(root_fd, &meta) == 0 && meta.st_dev == dev_ && meta.st_ino == ino_;
}

void FinderIndex::settle()
{
    if (watcher_)
        watcher_->settle(std::chrono::seconds(1));
}

void FinderIndex::add(const std::string& raw, bool folder)
{
    if (places_.contains(raw))
        return;
    auto& list = folder ? folders_ : files_;
    std::string text = raw.empty() ? "" : utf8_lossy(raw);
    if (folder)
        text += "/";
    places_.emplace(raw, Place{folder, list.size()});
    list.push_back(text);
}

void FinderIndex::add_below(int dir_fd, const std::string& raw, int depth)
{
    auto visit = [this](const std::string& path, bool folder) { add(path, folder); };
    walk_names(dir_fd, raw.empty() ? raw : raw + "/", depth, visit);
}

void FinderIndex::remove_below(const std::string& raw)
{
    auto let_go = [this](const Place& p) {
        (p.folder ? folders_ : files_).let_go(p.at);
        ++let_go_;
    };
    if (auto it = places_.find(raw); it != places_.end()) {
        let_go(it->second);
        places_.erase(it);
    }
    const std::string prefix = raw + "/";
    auto it = places_.lower_bound(prefix);
    while (it != places_.end() && it->first.starts_with(prefix)) {
        let_go(it->second);
        it = places_.erase(it);
    }
    if (let_go_ > 1024 && let_go_ > places_.size())
        compact();
}

void FinderIndex::compact()
{
    const std::vector<std::size_t> files = files_.compact();
    const std::vector<std::size_t> folders = folders_.compact();
    for (auto& [raw, place] : places_)
        place.at = (place.folder ? folders : files)[place.at];
    let_go_ = 0;
}

void FinderIndex::changed(int kind_code, const fs::path& path)
{
    using fs_watcher::ChangeKind;
    const auto kind = static_cast<ChangeKind>(kind_code);
    // Writes to files change no name; a change of the root's own data is
    // the watcher's word that changes were lost.
    if (kind == ChangeKind::Access || kind == ChangeKind::Other)
        return;
    const std::string& whole = path.native();
    const std::string& root = root_.native();
    std::lock_guard lock(mu_);
    if (whole == root) {
        if (kind == ChangeKind::Remove || kind == ChangeKind::ModifyName || kind == ChangeKind::ModifyData)
            stale_ = true;
        return;
    }
    if (kind == ChangeKind::ModifyData)
        return;
    if (whole.size() <= root.size() + 1 || !whole.starts_with(root) || whole[root.size()] != '/')
        return;
    const std::string raw = whole.substr(root.size() + 1);
    const int depth = 1 + static_cast<int>(std::count(raw.begin(), raw.end(), '/'));
    if (depth > kSearchDepth)
        return;
    struct stat meta {};
    if (::lstat(whole.c_str(), &meta) != 0) {
        remove_below(raw);
        return;
    }
    const bool link = S_ISLNK(meta.st_mode);
    bool folder = S_ISDIR(meta.st_mode);
    if (link) {
        struct stat target {};
        folder = ::stat(whole.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    }
    auto it = places_.find(raw);
    // A folder whose access changed is read again: it may have become
    // readable, or stopped being so.
    const bool read_again = kind == ChangeKind::ModifyMetadata && folder && !link;
    if (it != places_.end()) {
        if (it->second.folder == folder && !read_again)
            return;
        remove_below(raw);
    } else if (kind == ChangeKind::ModifyMetadata && !read_again) {
        return;
    }
    add(raw, folder);
    if (!folder || link || depth >= kSearchDepth)
        return;
    int fd = ::open(whole.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        add_below(fd, raw, depth + 1);
}

namespace {

struct IndexedRoot {
    std::shared_ptr<FinderIndex> index;
    std::chrono::steady_clock::time_point used;
};
constexpr std::size_t kIndexedRoots = 4;
constexpr auto kIndexedFor = std::chrono::minutes(10);
std::mutex indexed_mu;
std::map<fs::path, IndexedRoot> indexed;

}  // namespace

std::shared_ptr<FinderIndex> finder_index(const fs::path& canonical_root)
{
    std::vector<std::shared_ptr<FinderIndex>> dropped;  // stopped outside the lock
    std::lock_guard lock(indexed_mu);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = indexed.begin(); it != indexed.end();) {
        if (now - it->second.used > kIndexedFor) {
            dropped.push_back(std::move(it->second.index));
            it = indexed.erase(it);
        } else {
            ++it;
        }
    }
    if (auto it = indexed.find(canonical_root); it != indexed.end()) {
        it->second.used = now;
        return it->second.index;
    }
    auto index = FinderIndex::open(canonical_root);
    if (!index)
        return nullptr;
    if (indexed.size() >= kIndexedRoots) {
        auto oldest = std::min_element(indexed.begin(), indexed.end(),
                                       [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
        dropped.push_back(std::move(oldest->second.index));
        indexed.erase(oldest);
    }
    indexed[canonical_root] = IndexedRoot{index, now};
    return index;
}

void drop_finder_index(const fs::path& canonical_root, const FinderIndex* index)
{
    std::shared_ptr<FinderIndex> dropped;
    std::lock_guard lock(indexed_mu);
    if (auto it = indexed.find(canonical_root); it != indexed.end() && it->second.index.get() == index) {
        dropped = std::move(it->second.index);
        indexed.erase(it);
    }
}

}  // namespace pelunox::api::files
