/*
 * Scores a candidate in one greedy pass: each query character takes its first match after the
 * previous one, without trying later, better placed ones. Both texts are lower-cased and decoded
 * to scalar values first.
 */
#include "unicode/fuzzy_score.hpp"

#include <algorithm>
#include <string>

#include "core/text/utf8.hpp"
#include "unicode/case.hpp"

namespace pelunox::unicode {

namespace {

std::u32string scalar_values(std::string_view utf8)
{
    std::u32string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        Utf8Char c = utf8_decode(utf8, i);
        out.push_back(c.code);
        i += c.size;
    }
    return out;
}

}  // namespace

double fuzzy_score(std::string_view query, std::string_view candidate)
{
    std::u32string q = scalar_values(lower_case(query));
    std::u32string c = scalar_values(lower_case(candidate));
    std::u32string original = scalar_values(candidate);
    if (q.empty() || c.empty() || c.size() < q.size())
        return 0.0;
    double score = 0.0;
    std::size_t qi = 0;
    bool previous_matched = false;
    for (std::size_t i = 0; i < c.size() && qi < q.size(); ++i) {
        if (c[i] != q[qi]) {
            previous_matched = false;
            continue;
        }
        // Rewards candidate characters that were already lower-case. Lower-casing can lengthen the
        // text, hence the bounds check on `original`.
        bool unchanged = i < original.size() && original[i] == c[i];
        if (i == 0) {
            score += unchanged ? 1.9 : 1.8;
        } else {
            score += 1.0;
            if (qi == 0)
                score += 0.5;
            char32_t before = c[i - 1];
            if (before == U' ' || before == U'-' || before == U'.' || before == U'/' || before == U'_')
                score += 0.3;
            if (previous_matched)
                score += 0.4;
            if (unchanged)
                score += 0.1;
        }
        previous_matched = true;
        ++qi;
    }
    if (qi < q.size())
        return 0.0;
    // Longer candidates are divided down. For "main" in "src/main.rs", "m" earns 1.9 and the other
    // three 1.5 each, so 6.4 / (1 + 0.05 * 7) is about 4.741.
    double quotient = score / (1.0 + 0.05 * static_cast<double>(c.size() - q.size()));
    return std::max(quotient, 0.01);
}

}  // namespace pelunox::unicode
