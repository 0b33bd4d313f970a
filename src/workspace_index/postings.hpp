#pragma once
// The inverted index of a workspace index and its BM25 scoring (k1 1.2,
// b 0.75, 32-bit floating point), over the tokens of memory::tokenize.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "workspace_index/workspace_index.hpp"

namespace pelunox::workspace_index {

// Token -> postings in ascending chunk order, each chunk at most once. When
// `token_counts` is given it receives every chunk's token count (repetitions
// counted) from the same pass.
Postings build_postings(const std::vector<Chunk>& chunks, std::vector<uint32_t>* token_counts = nullptr);

// (chunk number, score) of every chunk holding at least one of the terms,
// best first. Terms without a posting list add nothing.
std::vector<std::pair<uint32_t, float>> bm25_scores(const IndexData& data, const std::vector<std::string>& terms);

}  // namespace pelunox::workspace_index
