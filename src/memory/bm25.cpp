#include "memory/bm25.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_set>

#include "memory/tokenize.hpp"

namespace pelunox::memory {

namespace {

// What BM25 needs of one document: its length and how often each distinct
// query token occurs in it.
struct DocCounts {
    size_t length = 0;
    std::vector<uint32_t> tf;
};

std::vector<std::string> distinct(const std::vector<std::string>& tokens)
{
    std::vector<std::string> q;
    for (const auto& t : tokens)
        if (std::find(q.begin(), q.end(), t) == q.end())
            q.push_back(t);
    return q;
}

// Counts the tokens handed to the returned function against `q`.
struct Counter {
    const std::vector<std::string>& q;
    DocCounts doc;

    explicit Counter(const std::vector<std::string>& query) : q(query) { doc.tf.assign(q.size(), 0); }
    void operator()(std::string_view token)
    {
        ++doc.length;
        for (size_t i = 0; i < q.size(); ++i)
            if (q[i] == token) {
                ++doc.tf[i];
                break;
            }
    }
};

Ranked score_counts(const std::vector<DocCounts>& docs, size_t query_size, float k1, float b)
{
    Ranked out;
    if (docs.empty())
        return out;
    const float n = static_cast<float>(docs.size());
    size_t total = 0;
    std::vector<size_t> df(query_size, 0);
    for (const auto& d : docs) {
        total += d.length;
        for (size_t i = 0; i < query_size; ++i)
            df[i] += d.tf[i] > 0;
    }
    float avgdl = std::max(static_cast<float>(total) / n, 1.0f);
    std::vector<float> idf(query_size);
    for (size_t i = 0; i < query_size; ++i) {
        float d = static_cast<float>(df[i]);
        idf[i] = std::log(1.0f + (n - d + 0.5f) / (d + 0.5f));
    }
    for (size_t j = 0; j < docs.size(); ++j) {
        const DocCounts& doc = docs[j];
        if (doc.length == 0)
            continue;
        float dl = static_cast<float>(doc.length);
        float norm = k1 * (1.0f - b + b * dl / avgdl);
        float sum = 0.0f;
        for (size_t i = 0; i < query_size; ++i) {
            if (doc.tf[i] == 0)
                continue;
            float f = static_cast<float>(doc.tf[i]);
            sum += (k1 + 1.0f) * f * idf[i] / (f + norm);
        }
        if (sum > 0.0f)
            out.emplace_back(j, sum);
    }
    sort_desc(out);
    return out;
}

}  // namespace

Ranked bm25_scores(const std::vector<std::string>& query_tokens, const std::vector<std::vector<std::string>>& docs,
                   float k1, float b)
{
    auto q = distinct(query_tokens);
    std::vector<DocCounts> counts;
    counts.reserve(docs.size());
    for (const auto& d : docs) {
        Counter c(q);
        for (const auto& t : d)
            c(t);
        counts.push_back(std::move(c.doc));
    }
    return score_counts(counts, q.size(), k1, b);
}

Ranked bm25_rank_texts(const std::vector<std::string>& query_tokens, size_t n_docs,
                       const std::function<std::string_view(size_t)>& doc_text, float k1, float b)
{
    auto q = distinct(query_tokens);
    std::vector<DocCounts> counts;
    counts.reserve(n_docs);
    for (size_t i = 0; i < n_docs; ++i) {
        Counter c(q);
        for_each_token(doc_text(i), [&](std::string&& t) { c(t); });
        counts.push_back(std::move(c.doc));
    }
    return score_counts(counts, q.size(), k1, b);
}

Ranked bm25_rank_docs(std::string_view query, const std::vector<std::string>& docs, float k1, float b)
{
    auto q = tokenize(query);
    if (docs.empty() || q.empty())
        return {};
    return bm25_rank_texts(q, docs.size(), [&](size_t i) { return std::string_view(docs[i]); }, k1, b);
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

}  // namespace pelunox::memory
