/*
 * Decides a match by filling a table of pattern and text suffixes from the ends towards the start,
 * which avoids the exponential backtracking of a recursive matcher.
 */
#include "core/text/glob.hpp"

#include <cstdint>
#include <vector>

namespace pelunox {

bool glob_match(std::string_view pattern, std::string_view text)
{
    const size_t P = pattern.size(), T = text.size();
    // dp[pi * (T + 1) + ti]: pattern from pi matches text from ti.
    thread_local std::vector<uint8_t> dp;
    // The buffer keeps its capacity between calls on a thread, so each call must clear it.
    dp.assign((P + 1) * (T + 1), 0);
    auto at = [&](size_t pi, size_t ti) -> uint8_t& { return dp[pi * (T + 1) + ti]; };
    at(P, T) = 1;
    for (size_t pi = P; pi-- > 0;) {
        char pc = pattern[pi];
        bool dbl = pc == '*' && pi + 1 < P && pattern[pi + 1] == '*';
        size_t next = pi + 1;
        if (dbl) {
            next = pi + 2;
            if (next < P && pattern[next] == '/')
                ++next;
        }
        // Runs downwards because a star reads at(pi, ti + 1), its own row one byte further on.
        for (size_t ti = T + 1; ti-- > 0;) {
            bool m = false;
            if (dbl)
                m = at(next, ti) || (ti < T && at(pi, ti + 1));
            else if (pc == '*')
                m = at(pi + 1, ti) || (ti < T && text[ti] != '/' && at(pi, ti + 1));
            else if (pc == '?')
                m = ti < T && text[ti] != '/' && at(pi + 1, ti + 1);
            else
                m = ti < T && text[ti] == pc && at(pi + 1, ti + 1);
            at(pi, ti) = m;
        }
    }
    return at(0, 0);
}

}  // namespace pelunox
