#pragma once
// The excerpt of a search hit: up to 100 characters before the first query
// token found in the chunk and 200 from it, line feeds as spaces, cut marks
// "…", at most 240 characters.

#include <string>
#include <string_view>
#include <vector>

namespace pelunox::workspace_index {

// `query_tokens` in query order, repetitions kept. Empty when no token
// occurs in the lower-cased chunk text.
std::string make_snippet(std::string_view chunk_text, const std::vector<std::string>& query_tokens);

}  // namespace pelunox::workspace_index
