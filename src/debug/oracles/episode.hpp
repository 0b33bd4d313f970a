#pragma once
// An issue-finding episode: a fixed number of oracle plays on one workspace,
// each chosen by the workspace's oracle bandit, whose findings are clustered
// and merged with the issues of earlier episodes. Writes "bandit.json" and
// "issues.json" of the store; blocks for the whole episode.

#include <atomic>
#include <filesystem>

#include "debug/bandit/chacha.hpp"
#include "debug/oracles/runner.hpp"
#include "debug/records.hpp"
#include "debug/store.hpp"
#include "debug/toolchain.hpp"

namespace pelunox::debug::oracles {

struct FindOptions {
    uint64_t plays = 3;  // 0 plays one
    // Its cancel flag stops the running command and starts no further play;
    // its registry holds each command while it runs.
    Stops stops;
};

// The report (version 0) of the issues found now, followed by the earlier
// ones not found again; also written to "issues.json". `rng` is the
// episode's generator (ChaCha12 keyed from the system in normal use).
IssueReport run_find(const DebugStore& store, const Toolchain& toolchain, const std::filesystem::path& root,
                     FindOptions options, bandit::ChaCha& rng);
IssueReport run_find(const DebugStore& store, const Toolchain& toolchain, const std::filesystem::path& root,
                     FindOptions options);

}  // namespace pelunox::debug::oracles
