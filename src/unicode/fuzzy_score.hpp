#pragma once
// The subsequence score that ranks candidates for a short typed query (file
// search, pickers): early, consecutive and word-start matches and short
// candidates score higher. Characters are Unicode scalar values, compared
// after full Unicode lower-casing.

#include <string_view>

namespace pelunox::unicode {

// 0 when either text is empty or the query's characters do not all occur
// in order in the candidate; otherwise the score, at least 0.01 ("a" in
// "a" gives 1.9, "main" in "src/main.rs" about 4.741).
double fuzzy_score(std::string_view query, std::string_view candidate);

}  // namespace pelunox::unicode
