#include "memory/bm25.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "memory/tokenize.hpp"

namespace pelunox::memory {

Ranked bm25_scores(const std::vector<std::string>& query_tokens, const std::vector<std::vector<std::string>>& docs,
                   float k1, float b)
{
    Ranked out;
    if (docs.empty())
        return out;
    std::vector<std::string> q;
    for (const auto& t : query_tokens)
        if (std::find(q.begin(), q.end(), t) == q.end())
            q.push_back(t);

    const float n = static_cast<float>(docs.size());
    size_t total = 0;
    std::vector<std::unordered_map<std::string_view, size_t>> tf(docs.size());
    std::unordered_map<std::string_view, size_t> df;
    for (size_t i = 0; i < docs.size(); ++i) {
        total += docs[i].size();
        for (const auto& t : docs[i])
            if (tf[i][t]++ == 0)
                ++df[t];
    }
    float avgdl = std::max(static_cast<float>(total) / n, 1.0f);

    for (size_t i = 0; i < docs.size(); ++i) {
        if (docs[i].empty())
            continue;
        float dl = static_cast<float>(docs[i].size());
        float norm = k1 * (1.0f - b + b * dl / avgdl);
        float sum = 0.0f;
        for (const auto& t : q) {
            auto it = tf[i].find(t);
            if (it == tf[i].end())
                continue;
            float f = static_cast<float>(it->second);
            float d = static_cast<float>(df[t]);
            float idf = std::log(1.0f + (n - d + 0.5f) / (d + 0.5f));
            sum += (k1 + 1.0f) * f * idf / (f + norm);
        }
        if (sum > 0.0f)
            out.emplace_back(i, sum);
    }
    sort_desc(out);
    return out;
}

void sort_desc(Ranked& ranked)
{
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
}

float jaccard(std::string_view a, std::string_view b)
{
    auto ta = tokenize(a);
    auto tb = tokenize(b);
    std::unordered_set<std::string> sa(ta.begin(), ta.end());
    std::unordered_set<std::string> sb(tb.begin(), tb.end());
    if (sa.empty() && sb.empty())
        return 1.0f;
    size_t both = 0;
    for (const auto& t : sa)
        both += sb.count(t);
    size_t either = sa.size() + sb.size() - both;
    return static_cast<float>(both) / static_cast<float>(either);
}

Ranked bm25_rank_docs(std::string_view query, const std::vector<std::string>& docs, float k1, float b)
{
    auto q = tokenize(query);
    if (docs.empty() || q.empty())
        return {};
    std::vector<std::vector<std::string>> tokens;
    tokens.reserve(docs.size());
    for (const auto& d : docs)
        tokens.push_back(tokenize(d));
    return bm25_scores(q, tokens, k1, b);
}

}  // namespace pelunox::memory
