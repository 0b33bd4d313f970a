#pragma once
// Debug mode of a turn: before the first step the workspace's own tests run
// once (the baseline, with a snapshot of the workspace) and what fails is
// handed to the model; every answer that would end the turn is then checked
// by running them again. A fix that is not proved sends the agent back (the
// workspace restored to the snapshot) up to the third attempt, which is
// accepted with a note that the fix could not be proved. Each verified or
// exhausted episode appends one record to "episodes.jsonl" of the
// workspace's debug store.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/awaitable.hpp"
#include "core/json/json.hpp"
#include "debug/store.hpp"
#include "debug/toolchain.hpp"
#include "platform/forward.hpp"

namespace pelunox::agent {
class AgentRun;
}

namespace pelunox::agent::harness {

// The outcome of a final-answer check: accepted (retry false, the text to
// deliver) or rejected (retry true, the verifier's feedback for the model).
struct CheckOutcome {
    bool retry = false;
    std::string text;
};

class DebugHarness {
public:
    // Nothing when the workspace has no known toolchain.
    static std::optional<DebugHarness> create(const std::filesystem::path& data_dir,
                                              const std::filesystem::path& workspace, std::string goal);

    // Verifies the fix on a worker thread; see the header comment. Calls
    // finish() when the check is final (proved, or attempts used up).
    Awaitable<CheckOutcome> check_final(std::string answer);

    // Appends the episode record; a write failure is dropped.
    void finish() const;
    Json episode_record() const;

    debug::DebugStore store;
    std::filesystem::path root;
    std::string goal;
    std::string id;
    std::string started;
    debug::Toolchain toolchain;
    uint64_t attempts = 0;
    uint64_t max_attempts = 3;
    uint64_t issues_before = 0;
    bool verified = false;
    // Where the tests' process trees are held while they run, so that the
    // process's orderly end stops them (null: nowhere).
    std::shared_ptr<platform::ChildTrees> trees;
};

// The debug-mode note built from the rendered baseline report.
std::string debug_note(const std::string& report);

// Debug mode at turn start: nothing unless the turn is in debug mode with a
// working directory whose toolchain is known; else the harness after the
// baseline, with the note in working memory and shown live.
Awaitable<std::shared_ptr<DebugHarness>> start_debug_mode(AgentRun& run);

}  // namespace pelunox::agent::harness
