// WorkspaceIndex::search: BM25 over the query's distinct tokens, grouped by
// file, written as the report an agent reads.

#include <algorithm>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "core/text/glob.hpp"
#include "memory/tokenize.hpp"
#include "workspace_index/postings.hpp"
#include "workspace_index/snippet.hpp"
#include "workspace_index/workspace_index.hpp"

namespace pelunox::workspace_index {

namespace {

// One file's entry in the report, gathered from all its matching chunks.
struct FileHit {
    std::string rel_path;
    uint32_t best_chunk = 0;
    float best_score = 0.0f;
    // Counts matching chunks, not occurrences of the terms.
    uint64_t hit_count = 0;
    std::string snippet_text;
};

// Keeps the first of each token in query order: {"red", "red", "car"} gives {"red", "car"}. A
// repeated term would otherwise add its score twice.
std::vector<std::string> distinct_terms(const std::vector<std::string>& tokens)
{
    std::vector<std::string> terms;
    // The views point into `tokens`, which does not change here; views into `terms` could dangle
    // when that vector grows.
    std::set<std::string_view> seen;
    for (const auto& t : tokens)
        if (seen.insert(t).second)
            terms.push_back(t);
    return terms;
}

}  // namespace

std::string age_str(const std::optional<MonoTime>& when, MonoTime now)
{
    if (!when)
        return "never";
    // The cast cuts off fractions: 1.9 s counts as 1 and reads "just now", 2.7 s reads "2s".
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - *when).count();
    if (secs < 2)
        return "just now";
    return fmt::format("{}s", secs);
}

std::string WorkspaceIndex::search(std::string_view query, size_t limit, const std::optional<std::string>& glob) const
{
    // Tested before the empty case because disabling an index also clears its chunks, and the
    // reason would be lost.
    if (disabled_reason)
        return fmt::format("Workspace index is disabled for this folder ({}). Use fs(operation='search') / "
                           "fs(operation='glob') instead to find files, then read_document / read_file to read them.",
                           *disabled_reason);
    const auto& chunks = index_data.chunks;
    if (chunks.empty())
        return "Workspace index is empty \u2014 no indexable files found.";

    std::vector<std::string> query_tokens = memory::tokenize(query);
    std::vector<std::string> terms = distinct_terms(query_tokens);
    std::vector<std::pair<uint32_t, float>> scored;
    // A query without tokens leaves `scored` empty, and the report is then just its two header
    // lines.
    if (!terms.empty() && !index_data.postings.empty())
        scored = bm25_scores(index_data, terms);

    std::vector<FileHit> hits;
    // Keys view the paths held by the index's chunks, not those in `hits`, whose strings move when
    // the vector grows.
    std::unordered_map<std::string_view, size_t> by_path;
    // Scores arrive best first, so the chunk that creates a file's entry is its best one. Chunks
    // of a, b, a scoring 3, 2, 1 give a with score 3 and two hits, then b with score 2 and one.
    for (const auto& [chunk_no, score] : scored) {
        const Chunk& chunk = chunks[chunk_no];
        // Filtering comes after scoring, so a glob hides files without changing the scores of the
        // others.
        if (glob && !glob_match(*glob, chunk.rel_path))
            continue;
        auto [it, fresh] = by_path.try_emplace(chunk.rel_path, hits.size());
        if (fresh)
            hits.push_back(FileHit{chunk.rel_path, chunk_no, score, 0, {}});
        FileHit& hit = hits[it->second];
        hit.best_score = std::max(hit.best_score, score);
        ++hit.hit_count;
    }
    std::stable_sort(hits.begin(), hits.end(),
                     [](const FileHit& x, const FileHit& y) { return x.best_score > y.best_score; });

    std::string out = fmt::format("Index: {} files / {} chunks \u00b7 refreshed {} ago\n", file_metas.size(),
                                  chunks.size(), age_str(last_refresh, clock()));
    out += "Use read_file(offset=<line>) to jump to a hit.\n";
    // A limit of 0 still shows one file when there is a hit.
    const size_t shown = std::min(hits.size(), std::max<size_t>(limit, 1));
    for (size_t k = 0; k < shown; ++k) {
        FileHit& hit = hits[k];
        const Chunk& best = chunks[hit.best_chunk];
        // Snippets are made only for the files shown, from the full token list, repetitions
        // included.
        hit.snippet_text = make_snippet(best.text(), query_tokens);
        out += fmt::format("\n{}:{}  score={:.2f}  hits={}\n", hit.rel_path, best.start_line, hit.best_score,
                           hit.hit_count);
        if (!hit.snippet_text.empty())
            out += fmt::format("    \u2026{}\n", hit.snippet_text);
    }
    return out;
}

}  // namespace pelunox::workspace_index
