/*
 * Tracks live runs by id and lets a conversation cancel the ones it started. finish removes a run
 * but leaves its id in the conversation lists, where register_run or cancel_convo later drops it.
 * Cancelling only sets a shared flag, which the run's own code has to look at. Code that holds
 * both mutexes takes runs_mu_ first; the reverse order could deadlock.
 */
#include "workflow_engine/run_registry.hpp"

#include <algorithm>

namespace pelunox::workflow_engine {

namespace {

std::string rr_convo_key(std::string_view channel, std::string_view peer)
{
    std::string key(channel);
    // The separator keeps pairs apart: without it "ab" with "c" and "a" with "bc" would share a
    // key.
    key.push_back('\0');
    key.append(peer);
    return key;
}

}  // namespace

// The caller must hold both mutexes.
void RunRegistry::prune_locked()
{
    for (auto& [key, ids] : convos_)
        std::erase_if(ids, [&](const std::string& id) { return !runs_.contains(id); });
}

RunCancelFlag RunRegistry::register_run(const std::string& run_id)
{
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard runs(runs_mu_);
    runs_[run_id] = flag;
    std::lock_guard convos(convos_mu_);
    prune_locked();
    return flag;
}

void RunRegistry::bind(std::string_view channel, std::string_view peer, const std::string& run_id)
{
    if (channel.empty() || peer.empty())
        return;
    std::lock_guard convos(convos_mu_);
    auto& ids = convos_[rr_convo_key(channel, peer)];
    if (std::find(ids.begin(), ids.end(), run_id) == ids.end())
        ids.push_back(run_id);
}

void RunRegistry::finish(const std::string& run_id)
{
    std::lock_guard runs(runs_mu_);
    // Holders of the flag keep it alive through their shared pointer.
    runs_.erase(run_id);
}

std::size_t RunRegistry::cancel_convo(std::string_view channel, std::string_view peer)
{
    const std::string key = rr_convo_key(channel, peer);
    // The ids are copied so that convos_mu_ is released before runs_mu_ is taken, which keeps the
    // lock order.
    std::vector<std::string> ids;
    {
        std::lock_guard convos(convos_mu_);
        if (auto it = convos_.find(key); it != convos_.end())
            ids = it->second;
    }
    std::size_t count = 0;
    {
        std::lock_guard runs(runs_mu_);
        for (const auto& id : ids)
            if (auto it = runs_.find(id); it != runs_.end()) {
                it->second->store(true);
                ++count;
            }
    }
    // With three ids listed and two live, the count is 2 and the third is dropped. The list is
    // looked up again because it may have changed between the locks.
    if (count != ids.size()) {
        std::lock_guard runs(runs_mu_);
        std::lock_guard convos(convos_mu_);
        if (auto it = convos_.find(key); it != convos_.end())
            std::erase_if(it->second, [&](const std::string& id) { return !runs_.contains(id); });
    }
    return count;
}

bool RunRegistry::is_live(const std::string& run_id) const
{
    std::lock_guard runs(runs_mu_);
    return runs_.contains(run_id);
}

std::vector<std::string> RunRegistry::conversation(std::string_view channel, std::string_view peer) const
{
    std::lock_guard convos(convos_mu_);
    auto it = convos_.find(rr_convo_key(channel, peer));
    return it == convos_.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace pelunox::workflow_engine
