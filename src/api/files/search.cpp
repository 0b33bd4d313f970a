#include "api/files/search.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/text/utf8.hpp"
#include "unicode/case.hpp"

namespace pelunox::api::files {

namespace fs = std::filesystem;

namespace {

struct Candidate {
    double score = 0;
    std::size_t order = 0;  // files in walk order, then folders
    std::size_t at = 0;     // in its list
    bool folder = false;
};

// Which of two candidates goes first: the higher score, then the one
// scored first.
bool better(const Candidate& a, const Candidate& b)
{
    return a.score != b.score ? a.score > b.score : a.order < b.order;
}

struct Scoring {
    std::string query;
    bool query_ascii = false;
    std::uint64_t bits = 0;  // char_bits of the query when it is ASCII, else none
    double threshold = 0;
    std::size_t limit = 0;
    std::size_t scored = 0;
    // The best `limit` so far, as a heap whose top is the worst of them:
    // a query keeps its answer's worth of candidates, not every match.
    std::vector<Candidate> best;

    Scoring(std::string_view query_in, std::uint64_t limit_in)
        : query(unicode::lower_case(query_in)),
          limit(static_cast<std::size_t>(std::min<std::uint64_t>(limit_in, std::numeric_limits<std::size_t>::max())))
    {
        query_ascii = ascii_run_end(query, 0) == query.size();
        if (query_ascii)
            bits = char_bits(query);
        threshold = query.empty() ? 0.0 : 0.5;
    }

    void keep(const Candidate& c)
    {
        if (best.size() < limit) {
            best.push_back(c);
            std::push_heap(best.begin(), best.end(), better);
        } else if (!best.empty() && better(c, best.front())) {
            std::pop_heap(best.begin(), best.end(), better);
            best.back() = c;
            std::push_heap(best.begin(), best.end(), better);
        }
    }

    void score_all(const NameList& list, bool folder)
    {
        const std::size_t n = list.size();
        for (std::size_t i = 0; i < n; ++i) {
            // A name without one of the query's characters scores 0, below
            // any threshold but the empty query's, whose bits are none.
            if ((list.bits(i) & bits) != bits || !list.alive(i))
                continue;
            double s = query.empty() ? 0.0 : entry_score(query, query_ascii, list[i]);
            if (!std::isnan(s) && s >= threshold)
                keep({s, scored++, i, folder});
        }
    }

    void score(const NameList& files, const NameList& folders, std::string_view type)
    {
        if (type.empty() || type == "file")
            score_all(files, false);
        if (type.empty() || type == "directory")
            score_all(folders, true);
    }

    // The best `limit`, highest score first, equal scores in scoring order;
    // read from the lists scored.
    Json answer(const NameList& files, const NameList& folders)
    {
        std::sort_heap(best.begin(), best.end(), better);
        Json results = Json::array();
        for (const Candidate& c : best) {
            Json item = Json::object();
            item["path"] = (c.folder ? folders : files)[c.at].text;
            item["type"] = c.folder ? "directory" : "file";
            item["score"] = std::round(c.score * 1000.0) / 1000.0;
            results.push_back(std::move(item));
        }
        return results;
    }
};

fs::path root_of(std::string_view root_in, const fs::path& default_root)
{
    return root_in.empty() ? default_root : fs::path(std::string(root_in));
}

Answer walked_answer(int root_fd, std::string_view query, std::string_view type, std::uint64_t limit)
{
    TreeNames listing = walk_tree(root_fd);
    Scoring scoring(query, limit);
    scoring.score(listing.files, listing.folders, type);
    return {200, scoring.answer(listing.files, listing.folders)};
}

}  // namespace

Answer find_files_walking(std::string_view query, std::string_view root_in, std::string_view type, std::uint64_t limit,
                          const fs::path& default_root)
{
    const fs::path root = root_of(root_in, default_root);
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return {200, Json::array()};
    Answer a = walked_answer(fd, query, type, limit);
    ::close(fd);
    return a;
}

Answer find_files(std::string_view query, std::string_view root_in, std::string_view type, std::uint64_t limit,
                  const fs::path& default_root)
{
    const fs::path root = root_of(root_in, default_root);
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return {200, Json::array()};
    std::error_code ec;
    const fs::path canonical = fs::canonical(root, ec);
    // A root that has gone or moved since its index was made is read anew.
    for (int attempt = 0; !ec && attempt < 2; ++attempt) {
        auto index = finder_index(canonical);
        if (!index)
            break;
        Json answer;
        // The answer is made under the index's lock: the watcher may move
        // or drop the names scored as soon as it is let go.
        if (index->read(fd, [&](const NameList& files, const NameList& folders) {
                Scoring scoring(query, limit);
                scoring.score(files, folders, type);
                answer = scoring.answer(files, folders);
            })) {
            ::close(fd);
            return {200, std::move(answer)};
        }
        drop_finder_index(canonical, index.get());
    }
    Answer a = walked_answer(fd, query, type, limit);
    ::close(fd);
    return a;
}

}  // namespace pelunox::api::files
