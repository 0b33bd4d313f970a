#include "api/files/search.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/text/utf8.hpp"
#include "unicode/case.hpp"
#include "unicode/fuzzy_score.hpp"

namespace pelunox::api::files {

namespace fs = std::filesystem;

namespace {

struct Walked {
    std::vector<std::string> files;
    std::vector<std::string> folders;  // each ending in "/"
};

// Depth first in listing order; `relative` is the folder's path below the
// root with a trailing "/" (empty for the root). Links are listed (a link
// to a folder as a folder) but never entered.
void walk_folder(int dir_fd, const std::string& relative, int depth, Walked& out)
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
    Walked walked;
    walked.folders.emplace_back("/");  // the root itself
    walk_folder(fd, "", 1, walked);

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
