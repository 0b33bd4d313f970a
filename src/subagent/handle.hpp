#pragma once
// SubagentHandle: what a subagent run reaches of the application: the data
// directory, the session, provider and settings stores and the proposal
// registry. Taken from the chat runtime's turn handle (a subagent's run is a
// turn), for the length of one operation.

#include <filesystem>
#include <memory>

#include "core/handle.hpp"
#include "core/locked.hpp"
#include "stores/forward.hpp"

namespace pelunox::subagent {

struct SubagentHandle {
    template <OtherThan<SubagentHandle> Root>
    SubagentHandle(Root& root)
        : data_dir(root.data_dir),
          subagent_proposals(root.subagent_proposals),
          sessions_(root.sessions()),
          providers_(root.providers()),
          settings_(root.settings())
    {}

    Locked<stores::SessionStore>& sessions() const { return sessions_; }
    Locked<stores::ProviderStore>& providers() const { return providers_; }
    Locked<stores::SettingsStore>& settings() const { return settings_; }

    std::filesystem::path data_dir;
    // Every subagent proposal of this process (it locks itself).
    std::shared_ptr<stores::SubagentRegistry> subagent_proposals;

private:
    Locked<stores::SessionStore>& sessions_;
    Locked<stores::ProviderStore>& providers_;
    Locked<stores::SettingsStore>& settings_;
};

}  // namespace pelunox::subagent
