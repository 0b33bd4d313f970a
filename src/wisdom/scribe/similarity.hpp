#pragma once
// Token similarity of two texts, used to merge repeated corrections and to
// spot proposals that repeat a pending one.

#include <string_view>

namespace pelunox::wisdom::scribe {

// The Jaccard index of the two token sets: pieces between characters that
// are not Unicode letters or digits, fully lower-cased, longer than 2 bytes
// in UTF-8. 0 when either set is empty.
float token_jaccard(std::string_view a, std::string_view b);

}  // namespace pelunox::wisdom::scribe
