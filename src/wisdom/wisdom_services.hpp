#pragma once
// WisdomServices: the narrow handle that applying and reverting proposals,
// learning lessons, the correction scribe and retro reflection get: the
// session, workspace, provider and settings stores, the event bus, the data
// directory, the skill catalogues and the learned-rules store. Any root that
// offers these accessors converts to it for the length of one call (the
// application state does; the turn services are a wider one built on it);
// make_wisdom_services gives a shared handle that keeps a shared root alive.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>

#include "core/handle.hpp"
#include "core/locked.hpp"
#include "events/forward.hpp"
#include "skills/skill_manager.hpp"
#include "stores/forward.hpp"
#include "wisdom/forward.hpp"

namespace pelunox::wisdom {

class WisdomServices;

// A root with the accessors the handle takes (the turn services and the
// application state have them).
template <typename Root>
concept WisdomRoot = !std::is_same_v<std::remove_const_t<Root>, WisdomServices> && requires(Root & r)
{
    r.events;
    r.data_dir;
    r.wisdom;
    r.skills_for_company(std::string_view());
};

class WisdomServices {
public:
    template <WisdomRoot Root>
    WisdomServices(Root& root)
        : events(root.events),
          data_dir(root.data_dir),
          skills_for_company([&root](std::string_view company) { return root.skills_for_company(company); }),
          wisdom(root.wisdom),
          sessions_(root.sessions()),
          workspaces_(root.workspaces()),
          providers_(root.providers()),
          settings_(root.settings()),
          workspace_settings_(root.workspace_settings())
    {}

    Locked<stores::SessionStore>& sessions() const { return sessions_; }
    Locked<stores::WorkspaceStore>& workspaces() const { return workspaces_; }
    Locked<stores::ProviderStore>& providers() const { return providers_; }
    Locked<stores::SettingsStore>& settings() const { return settings_; }
    Locked<stores::WorkspaceSettingsStore>& workspace_settings() const { return workspace_settings_; }

    events::EventBus& events;
    std::filesystem::path data_dir;
    // The skills catalogue of a company (the default company's for
    // "default", blank or missing).
    std::function<skills::SkillManager(std::string_view)> skills_for_company;
    // The learned-rules store.
    SharedStore wisdom;

private:
    Locked<stores::SessionStore>& sessions_;
    Locked<stores::WorkspaceStore>& workspaces_;
    Locked<stores::ProviderStore>& providers_;
    Locked<stores::SettingsStore>& settings_;
    Locked<stores::WorkspaceSettingsStore>& workspace_settings_;
};

// A shared handle over a shared root; the handle owns a reference to the
// root, so the stores outlive every task that holds it.
template <typename Root>
std::shared_ptr<WisdomServices> make_wisdom_services(const std::shared_ptr<Root>& root)
{
    return share_mutable_handle<WisdomServices>(root);
}

}  // namespace pelunox::wisdom
