#pragma once
// StaffHandle: what a staff member's turn reaches of the application: the
// data directory, the event bus and the served front end, the session,
// workspace, provider, staff and team-room stores, and the two hooks the
// Secretary fills in at start (its workspace folder, its thinking mode).
// The chat runtime builds one from the composition root
// (ChatRuntime::create); a call that takes it for its own length can be
// given the root itself.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "core/handle.hpp"
#include "core/locked.hpp"
#include "events/forward.hpp"
#include "groups/forward.hpp"
#include "models/surface.hpp"
#include "staff/forward.hpp"
#include "stores/forward.hpp"

namespace pelunox::chat {
struct SendHooks;
}

namespace pelunox::staff {

// The folder of a company's Secretary workspace, as the Secretary's
// configuration names it (see staff/run/secretary_workspace.hpp).
struct SecretaryWorkspaceHook {
    std::function<std::filesystem::path(std::string_view company_id)> dir_for;
};

struct StaffHandle {
    // The hooks are the root's registered ones (one record each, filled in
    // at start), so a handle built before the Secretary fills them in sees
    // what it fills in.
    template <OtherThan<StaffHandle> Root>
    StaffHandle(Root& root)
        : data_dir(root.data_dir),
          events(root.events),
          surface(root.surface),
          secretary_workspace(workspace_hook_of(root)),
          send_hooks(send_hooks_of(root)),
          sessions_(root.sessions()),
          workspaces_(root.workspaces()),
          providers_(root.providers()),
          staff_(root.staff()),
          groups_(root.groups())
    {}

    Locked<stores::SessionStore>& sessions() const { return sessions_; }
    Locked<stores::WorkspaceStore>& workspaces() const { return workspaces_; }
    Locked<stores::ProviderStore>& providers() const { return providers_; }
    Locked<staff::StaffStore>& staff() const { return staff_; }
    Locked<groups::GroupStore>& groups() const { return groups_; }

    std::filesystem::path data_dir;
    events::EventBus& events;
    // The front end the manager serves (a member's turn runs for it).
    Locked<models::Surface>& surface;
    std::shared_ptr<SecretaryWorkspaceHook> secretary_workspace;
    // The chat send hooks (chat/hooks.hpp): the Secretary's thinking mode.
    std::shared_ptr<chat::SendHooks> send_hooks;

private:
    template <typename Root>
    static std::shared_ptr<SecretaryWorkspaceHook> workspace_hook_of(Root& root)
    {
        if constexpr (requires { root.secretary_workspace; })
            return root.secretary_workspace;
        else
            return root.registered.template get_or_create<SecretaryWorkspaceHook>();
    }
    template <typename Root>
    static std::shared_ptr<chat::SendHooks> send_hooks_of(Root& root)
    {
        if constexpr (requires { root.send_hooks; })
            return root.send_hooks;
        else
            return root.registered.template get_or_create<chat::SendHooks>();
    }

    Locked<stores::SessionStore>& sessions_;
    Locked<stores::WorkspaceStore>& workspaces_;
    Locked<stores::ProviderStore>& providers_;
    Locked<staff::StaffStore>& staff_;
    Locked<groups::GroupStore>& groups_;
};

}  // namespace pelunox::staff
