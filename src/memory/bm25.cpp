/*
 * Turns documents into a table of token counts and the table into BM25 scores. One entry point
 * takes ready tokens and another tokenizes texts as it goes, possibly on several threads, but both
 * fill the same Counts and finish in score_counts. Scoring can start only when the table is
 * complete, because idf and the average length depend on every document. The Jaccard measure
 * stands apart and shares only the tokenizer.
 */
#include "memory/bm25.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>
#include <unordered_set>

#include "memory/tokenize.hpp"

namespace pelunox::memory {

namespace {

// What BM25 needs of the documents: their lengths and how often each
// distinct query token occurs in each (row j of `tf` for document j).
struct Counts {
    // The width of one row of `tf`: with 3 query tokens, document 2 owns cells 6 to 8.
    size_t query_size = 0;
    std::vector<size_t> length;
    std::vector<uint32_t> tf;

    Counts(size_t docs, size_t query) : query_size(query), length(docs, 0), tf(docs * query, 0) {}
};

// Keeps first-occurrence order, which fixes the column of each token: a, b, a gives a, b. A word
// repeated in the query therefore weighs no more than a single one.
std::vector<std::string> distinct(const std::vector<std::string>& tokens)
{
    std::vector<std::string> q;
    for (const auto& t : tokens)
        if (std::find(q.begin(), q.end(), t) == q.end())
            q.push_back(t);
    return q;
}

// Counts the tokens handed to it into document j's row.
struct Counter {
    // The members only refer to the query and the table, so a copied Counter still counts into the
    // same row, and both must outlive it.
    const std::vector<std::string>& q;
    size_t& length;
    uint32_t* tf;

    void operator()(std::string_view token)
    {
        // Tokens outside the query count towards the length too, since length normalization needs
        // the whole document.
        ++length;
        for (size_t i = 0; i < q.size(); ++i)
            if (q[i] == token) {
                ++tf[i];
                // The query tokens are distinct, so there is no second match to look for.
                break;
            }
    }
};

Ranked score_counts(const Counts& counts, float k1, float b)
{
    Ranked out;
    const size_t n_docs = counts.length.size();
    const size_t query_size = counts.query_size;
    if (n_docs == 0)
        return out;
    size_t total = 0;
    std::vector<size_t> df(query_size, 0);
    for (size_t j = 0; j < n_docs; ++j) {
        total += counts.length[j];
        // The comparison adds 0 or 1, so a document holding a token five times still counts once
        // in its document frequency.
        for (size_t i = 0; i < query_size; ++i)
            df[i] += counts.tf[j * query_size + i] > 0;
    }
    Bm25Weights weights = bm25_weights(n_docs, total, df, k1, b);
    for (size_t j = 0; j < n_docs; ++j) {
        // Empty documents get no score, yet they have already counted in n_docs and so lower the
        // average length.
        if (counts.length[j] == 0)
            continue;
        float sum = weights.score(counts.length[j], counts.tf.data() + j * query_size);
        if (sum > 0.0f)
            out.emplace_back(j, sum);
    }
    sort_desc(out);
    return out;
}

// From this many documents on, the documents are counted on several
// threads, each taking a contiguous share (the counts, and so the scores,
// do not depend on how they are shared out).
constexpr size_t kParallelDocs = 20000;
constexpr unsigned kMaxCountThreads = 4;

}  // namespace

// The 1 added inside the logarithm keeps idf positive even for a token found everywhere. With 10
// documents, df 2 gives ln(1 + 8.5 / 2.5), about 1.48, and df 10 gives ln(1 + 0.5 / 10.5), about
// 0.05.
Bm25Weights bm25_weights(size_t n_docs, size_t total_length, const std::vector<size_t>& df, float k1, float b)
{
    Bm25Weights w;
    w.k1 = k1;
    w.b = b;
    const float n = static_cast<float>(n_docs);
    // Without documents avgdl keeps its default of 1, so nothing is divided by zero here or in
    // score.
    if (n_docs > 0)
        w.avgdl = std::max(static_cast<float>(total_length) / n, 1.0f);
    w.idf.resize(df.size());
    for (size_t i = 0; i < df.size(); ++i) {
        float d = static_cast<float>(df[i]);
        w.idf[i] = std::log(1.0f + (n - d + 0.5f) / (d + 0.5f));
    }
    return w;
}

// Repeats add less and less. With k1 1.5 and a document of average length, norm is 1.5: a count of
// 2 gives 5 / 3.5, about 1.43 times idf, and a count of 20 about 2.33 times, with k1 + 1 as the
// limit. `tf` must hold at least idf.size() counts.
float Bm25Weights::score(size_t length, const uint32_t* tf) const
{
    float dl = static_cast<float>(length);
    float norm = k1 * (1.0f - b + b * dl / avgdl);
    float sum = 0.0f;
    for (size_t i = 0; i < idf.size(); ++i) {
        // Skipping absent tokens also avoids 0 / 0 when k1, and with it norm, is 0.
        if (tf[i] == 0)
            continue;
        float f = static_cast<float>(tf[i]);
        sum += (k1 + 1.0f) * f * idf[i] / (f + norm);
    }
    return sum;
}

Ranked bm25_scores(const std::vector<std::string>& query_tokens, const std::vector<std::vector<std::string>>& docs,
                   float k1, float b)
{
    auto q = distinct(query_tokens);
    Counts counts(docs.size(), q.size());
    for (size_t j = 0; j < docs.size(); ++j) {
        Counter c{q, counts.length[j], counts.tf.data() + j * q.size()};
        for (const auto& t : docs[j])
            c(t);
    }
    return score_counts(counts, k1, b);
}

Ranked bm25_rank_texts(const std::vector<std::string>& query_tokens, size_t n_docs,
                       const std::function<std::string_view(size_t)>& doc_text, float k1, float b)
{
    auto q = distinct(query_tokens);
    Counts counts(n_docs, q.size());
    // Writes only the rows from `from` up to but not including `to`, so workers with disjoint
    // ranges touch no common cell and need no lock.
    auto count_range = [&](size_t from, size_t to) {
        for (size_t j = from; j < to; ++j) {
            Counter c{q, counts.length[j], counts.tf.data() + j * q.size()};
            for_each_token(doc_text(j), c);
        }
    };
    // hardware_concurrency may return 0 when the number is unknown; the test below then takes the
    // single-threaded path.
    unsigned threads = n_docs >= kParallelDocs ? std::min(std::thread::hardware_concurrency(), kMaxCountThreads) : 1;
    if (threads <= 1) {
        count_range(0, n_docs);
    } else {
        // The jthreads join when this block ends, so every row is filled before score_counts reads
        // the table.
        std::vector<std::jthread> workers;
        // Rounded up so that no document is left over: 20,001 documents on 4 threads give shares
        // of 5,001, and the last range is clipped to 15,003 up to 20,001. The calling thread takes
        // the first share itself.
        size_t share = (n_docs + threads - 1) / threads;
        for (unsigned t = 1; t < threads; ++t)
            workers.emplace_back(count_range, std::min(n_docs, t * share), std::min(n_docs, (t + 1) * share));
        count_range(0, std::min(n_docs, share));
    }
    return score_counts(counts, k1, b);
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
    // Two empty sets would otherwise divide 0 by 0 below.
    if (sa.empty() && sb.empty())
        return 1.0f;
    size_t both = 0;
    for (const auto& t : sa)
        both += sb.count(t);
    // Shared tokens are in both sizes, so they are taken off once: {red, fox} and {red, dog} give
    // 2 + 2 - 1 = 3, and a result of 1/3.
    size_t either = sa.size() + sb.size() - both;
    return static_cast<float>(both) / static_cast<float>(either);
}

}  // namespace pelunox::memory
