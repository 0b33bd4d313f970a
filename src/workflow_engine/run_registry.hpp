#pragma once
// The live workflow runs, each with its cancel flag, and the runs that a
// channel conversation (channel and peer) started, so that newer input from
// that conversation can cancel them. Two locks: runs before conversations.

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pelunox::workflow_engine {

using RunCancelFlag = std::shared_ptr<std::atomic<bool>>;

class RunRegistry {
public:
    // A new flag (false) for the run, replacing an older one of that id;
    // prunes every conversation of ids that are no longer live.
    RunCancelFlag register_run(const std::string& run_id);
    // Ties a live run to a conversation; nothing when channel or peer is empty.
    void bind(std::string_view channel, std::string_view peer, const std::string& run_id);
    void finish(const std::string& run_id);
    // Sets the flag of every live run bound to the conversation; how many.
    std::size_t cancel_convo(std::string_view channel, std::string_view peer);

    bool is_live(const std::string& run_id) const;
    // The ids listed under a conversation (for diagnostics and tests).
    std::vector<std::string> conversation(std::string_view channel, std::string_view peer) const;

private:
    void prune_locked();

    mutable std::mutex runs_mu_;
    std::map<std::string, RunCancelFlag> runs_;
    mutable std::mutex convos_mu_;
    std::map<std::string, std::vector<std::string>> convos_;
};

}  // namespace pelunox::workflow_engine
