/*
 * Builds the token-to-chunk lists and ranks chunks against a query with them. Postings refer to
 * chunks by position, so they fit only the chunk vector they were built from and must be rebuilt
 * when it changes. Scoring also reads each chunk's token count and the average length, which
 * rebuild_derived sets from the same pass.
 */
#include "workspace_index/postings.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "memory/tokenize.hpp"

namespace pelunox::workspace_index {

Postings build_postings(const std::vector<Chunk>& chunks, std::vector<uint32_t>* token_counts)
{
    Postings postings;
    if (token_counts)
        token_counts->assign(chunks.size(), 0);
    // Reused for every token, so a lookup need not construct a new string each time.
    std::string key;
    for (size_t i = 0; i < chunks.size(); ++i) {
        auto chunk_no = static_cast<uint32_t>(i);
        uint32_t count = 0;
        memory::for_each_token(chunks[i].text(), [&](std::string_view token) {
            ++count;
            key.assign(token);
            auto& list = postings[key];
            // Chunks are visited in order, so a repeated token of this chunk
            // is always the last posting of its list.
            if (!list.empty() && list.back().chunk_no == chunk_no) {
                // Stops at 65535 instead of wrapping to 0; `count` above still includes the
                // further repetitions.
                if (list.back().term_freq < std::numeric_limits<uint16_t>::max())
                    ++list.back().term_freq;
            } else {
                // Tokens x y x in chunk 0 and y in chunk 1 give x: (0,2) and y: (0,1), (1,1), with
                // token counts 3 and 1.
                list.push_back(Posting{chunk_no, 1});
            }
        });
        if (token_counts)
            (*token_counts)[i] = count;
    }
    return postings;
}

std::vector<std::pair<uint32_t, float>> bm25_scores(const IndexData& data, const std::vector<std::string>& terms)
{
    constexpr float k1 = 1.2f;
    constexpr float b = 0.75f;
    const auto n = static_cast<float>(data.chunks.size());
    const float avg = data.avg_len;
    std::unordered_map<uint32_t, float> scores;
    for (const auto& term : terms) {
        auto it = data.postings.find(term);
        if (it == data.postings.end())
            continue;
        const auto& list = it->second;
        const auto df = static_cast<float>(list.size());
        // The added 1 keeps the weight positive even for a term in every chunk: with n = 4, df = 4
        // gives about 0.11 and df = 1 about 1.20.
        const float idf = std::log((n - df + 0.5f) / (df + 0.5f) + 1.0f);
        scores.reserve(scores.size() + list.size());
        for (const auto& p : list) {
            if (p.chunk_no >= data.chunks.size())
                continue;
            const auto tf = static_cast<float>(p.term_freq);
            const auto len = static_cast<float>(data.chunks[p.chunk_no].token_count);
            // At average length the divisor is 1.2 + tf, so tf = 1 gives 1.0 * idf and tf = 3
            // about 1.57 * idf; longer chunks score less. avg must not be 0, and rebuild_derived
            // keeps it at 1 or more.
            scores[p.chunk_no] += tf * (k1 + 1.0f) * idf / ((len * b / avg + (1.0f - b)) * k1 + tf);
        }
    }
    std::vector<std::pair<uint32_t, float>> ranked(scores.begin(), scores.end());
    std::sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
    return ranked;
}

}  // namespace pelunox::workspace_index
