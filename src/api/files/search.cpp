#include "api/files/search.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/text/utf8.hpp"
#include "unicode/case.hpp"
#include "unicode/fuzzy_score.hpp"

namespace pelunox::api::files {

namespace fs = std::filesystem;

namespace {

// What a folder read looked like: a name that comes, goes or moves in it
// changes its modification time.
struct FolderStamp {
    std::string relative;  // below the root, with a trailing "/" (empty: the root)
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t mtime_ns = 0;
};

struct Walked {
    std::vector<std::string> files;
    std::vector<std::string> folders;  // each ending in "/"
    std::vector<FolderStamp> read;     // every folder whose names were read
};

int64_t mtime_ns(const struct stat& st)
{
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Depth first in listing order; `relative` is the folder's path below the
// root with a trailing "/" (empty for the root). Links are listed (a link
// to a folder as a folder) but never entered.
void walk_folder(int dir_fd, const std::string& relative, int depth, Walked& out)
{
    if (struct stat st{}; ::fstat(dir_fd, &st) == 0)
        out.read.push_back({relative, st.st_dev, st.st_ino, mtime_ns(st)});
    DIR* dir = ::fdopendir(dir_fd);
    if (!dir) {
        ::close(dir_fd);
        return;
    }
    while (struct dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = relative + utf8_lossy(name);
        unsigned char type = e->d_type;
        bool link = type == DT_LNK;
        bool folder = type == DT_DIR;
        if (type == DT_UNKNOWN) {
            struct stat meta {};
            if (::fstatat(::dirfd(dir), e->d_name, &meta, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            link = S_ISLNK(meta.st_mode);
            folder = S_ISDIR(meta.st_mode);
        }
        if (link) {
            struct stat target {};
            folder = ::fstatat(::dirfd(dir), e->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
        }
        if (!folder) {
            out.files.push_back(std::move(path));
            continue;
        }
        out.folders.push_back(path + "/");
        if (link || depth >= kSearchDepth)
            continue;
        int child = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0)
            walk_folder(child, path + "/", depth + 1, out);
    }
    ::closedir(dir);
}

// The listings of the roots searched lately, so that the next query (the
// box asks at every key) scores the names without walking the tree again.
// A listing is taken again as soon as one of its folders has changed since
// (a name came, went or moved in it), or when it was read while a folder
// had just changed (a change within the file system's tick would not show
// in that folder's time); one not used for a minute is let go.
struct KeptListing {
    std::shared_ptr<const Walked> walked;
    std::chrono::steady_clock::time_point used;
};
constexpr size_t kKeptRoots = 4;
constexpr auto kKeptFor = std::chrono::minutes(1);
std::mutex kept_mu;
std::map<std::string, KeptListing> kept_roots;

bool unchanged(const Walked& walked, int root_fd)
{
    for (const auto& f : walked.read) {
        struct stat st {};
        const char* at = f.relative.empty() ? "." : f.relative.c_str();
        if (::fstatat(root_fd, at, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != f.dev ||
            st.st_ino != f.ino || mtime_ns(st) != f.mtime_ns)
            return false;
    }
    return true;
}

std::shared_ptr<const Walked> kept_listing(const std::string& root, int root_fd)
{
    std::shared_ptr<const Walked> walked;
    {
        std::lock_guard lock(kept_mu);
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(kept_roots, [&](const auto& kv) { return now - kv.second.used > kKeptFor; });
        auto it = kept_roots.find(root);
        if (it == kept_roots.end())
            return nullptr;
        it->second.used = now;
        walked = it->second.walked;
    }
    return unchanged(*walked, root_fd) ? walked : nullptr;
}

void keep_listing(const std::string& root, std::shared_ptr<const Walked> walked,
                  std::chrono::system_clock::time_point started)
{
    // A folder changed within a second of the walk may have changed again
    // unseen: such a listing is not kept.
    const int64_t recent =
        std::chrono::duration_cast<std::chrono::nanoseconds>((started - std::chrono::seconds(1)).time_since_epoch())
            .count();
    std::lock_guard lock(kept_mu);
    for (const auto& f : walked->read)
        if (f.mtime_ns >= recent) {
            kept_roots.erase(root);
            return;
        }
    if (!kept_roots.contains(root) && kept_roots.size() >= kKeptRoots) {
        auto oldest = std::min_element(kept_roots.begin(), kept_roots.end(),
                                       [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
        kept_roots.erase(oldest);
    }
    kept_roots[root] = KeptListing{std::move(walked), std::chrono::steady_clock::now()};
}

struct Candidate {
    double score = 0;
    const std::string* path = nullptr;
    bool folder = false;
};

void score_all(const std::vector<std::string>& paths, const std::string& query, double threshold, bool folder,
               std::vector<Candidate>& out)
{
    for (const auto& p : paths) {
        double s = query.empty() ? 0.0 : unicode::fuzzy_score(query, p);
        if (!std::isnan(s) && s >= threshold)
            out.push_back({s, &p, folder});
    }
}

}  // namespace

Answer find_files(std::string_view query_in, std::string_view root_in, std::string_view type, std::uint64_t limit,
                  const fs::path& default_root)
{
    fs::path root = root_in.empty() ? default_root : fs::path(std::string(root_in));
    Json results = Json::array();
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return {200, std::move(results)};
    std::shared_ptr<const Walked> kept = kept_listing(root.string(), fd);
    if (!kept) {
        auto walked = std::make_shared<Walked>();
        const auto started = std::chrono::system_clock::now();
        walked->folders.emplace_back("/");  // the root itself
        walk_folder(::dup(fd), "", 1, *walked);
        keep_listing(root.string(), walked, started);
        kept = std::move(walked);
    }
    ::close(fd);
    const Walked& walked = *kept;

    std::string query = unicode::lower_case(query_in);
    double threshold = query.empty() ? 0.0 : 0.5;
    std::vector<Candidate> candidates;
    if (type.empty() || type == "file")
        score_all(walked.files, query, threshold, false, candidates);
    if (type.empty() || type == "directory")
        score_all(walked.folders, query, threshold, true, candidates);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    std::size_t count = std::min<std::uint64_t>(limit, candidates.size());
    for (std::size_t i = 0; i < count; ++i) {
        Json item = Json::object();
        item["path"] = *candidates[i].path;
        item["type"] = candidates[i].folder ? "directory" : "file";
        item["score"] = std::round(candidates[i].score * 1000.0) / 1000.0;
        results.push_back(std::move(item));
    }
    return {200, std::move(results)};
}

}  // namespace pelunox::api::files
