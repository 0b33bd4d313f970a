#pragma once
// Okapi BM25 ranking over word tokens (see tokenize.hpp), in 32-bit floating
// point, and the Jaccard similarity of two texts' token sets. A ranked result
// lists (document index, score) for every document with a score above 0,
// highest first; equal scores keep document order.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelunox::memory {

using Ranked = std::vector<std::pair<size_t, float>>;

// Each document scores, over the distinct query tokens it holds,
// (k1 + 1) × tf × idf / (tf + k1 × (1 − b + b × dl / avgdl)) with
// idf = ln(1 + (N − df + 0.5) / (df + 0.5)) and avgdl at least 1.
Ranked bm25_scores(const std::vector<std::string>& query_tokens, const std::vector<std::vector<std::string>>& docs,
                   float k1, float b);

// The weights of one collection for one query: each distinct query token's
// idf and the average document length. `score` gives a document's BM25
// score from its length and the counts of the query tokens in it (in query
// token order), summed in that order.
struct Bm25Weights {
    float k1 = 0;
    float b = 0;
    float avgdl = 1;
    std::vector<float> idf;

    float score(size_t length, const uint32_t* tf) const;
};

// The weights of `n_docs` documents of `total_length` tokens in all, where
// `df[i]` of them hold query token i.
Bm25Weights bm25_weights(size_t n_docs, size_t total_length, const std::vector<size_t>& df, float k1, float b);

// bm25_scores over documents given as texts (document i is doc_text(i)),
// tokenized one at a time without keeping their tokens. With many
// documents `doc_text` is called from several threads at once.
Ranked bm25_rank_texts(const std::vector<std::string>& query_tokens, size_t n_docs,
                       const std::function<std::string_view(size_t)>& doc_text, float k1, float b);

// bm25_scores of the tokens of the query and of every document; empty when
// there are no documents or the query has no tokens.
Ranked bm25_rank_docs(std::string_view query, const std::vector<std::string>& docs, float k1, float b);

// Orders a ranked result from the highest score to the lowest, equal scores
// in their present order.
void sort_desc(Ranked& ranked);

// |A ∩ B| / |A ∪ B| of the token sets of two texts; 1 when both are empty.
float jaccard(std::string_view a, std::string_view b);

}  // namespace pelunox::memory
