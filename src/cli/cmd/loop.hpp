#pragma once
// The verifier loop: agent turns on one goal, each in a new session, until
// an answer ends with the verdict line "VERDICT: PASS" or the iteration
// limit is reached.

#include <cstdint>
#include <string>
#include <vector>

namespace pelunox::cli::cmd {

struct LoopArgs {
    std::string goal;
    std::uint64_t max = 3;
};
LoopArgs scan_loop_args(const std::vector<std::string>& words);

std::string loop_prompt(const std::string& goal, std::uint64_t iteration);

// True when the answer's last non-empty line, without surrounding white
// space, backticks or emphasis marks, is "VERDICT: PASS".
bool verdict_passes(const std::string& answer);

}  // namespace pelunox::cli::cmd
