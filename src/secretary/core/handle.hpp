#pragma once
// SecretaryHandle: what the Secretary reaches of the application: the data
// directory, the kept inbound ledgers, the event bus, the connector manager and the inbound pacer
// slot, the served front end, the session, workspace, provider, staff,
// team-room, company, settings and secrets stores, the skills catalogues,
// the browser's headless setting, the root's registered states (where each
// Secretary module keeps its own per-root record) and the Secretary's state
// with its manager. The Secretary's background tasks carry a shared one
// (SharedSecretary, built from the root's shared pointer); a call that takes
// it for its own length can be given the root itself, and a coroutine takes
// it by value, so it never outlives the caller's temporary.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "companies/forward.hpp"
#include "connectors/forward.hpp"
#include "core/handle.hpp"
#include "core/locked.hpp"
#include "core/registered_states.hpp"
#include "events/forward.hpp"
#include "groups/forward.hpp"
#include "inbound_ledger/forward.hpp"
#include "models/surface.hpp"
#include "plugins/forward.hpp"
#include "secretary/core/state_record.hpp"
#include "secrets/forward.hpp"
#include "skills/skill_manager.hpp"
#include "staff/forward.hpp"
#include "stores/forward.hpp"

namespace pelunox::inbound {
class ConvoPacer;
}

namespace pelunox::secretary {

// A root, or a wider handle, that offers what the Secretary's handle reads.
template <typename Root>
concept SecretaryRoot = requires(Root& root)
{
    root.data_dir;
    root.events;
    root.registered;
    root.connectors;
    root.pacer;
    root.plugins;
};

struct SecretaryHandle {
    // The root's members lock themselves, so a handle built from a const
    // root reaches them as the root's own tasks do.
    template <OtherThan<SecretaryHandle> Root>
    requires SecretaryRoot<Root> SecretaryHandle(Root& given)
        : SecretaryHandle(const_cast<std::remove_const_t<Root>&>(given), 0)
    {}

    Locked<stores::SessionStore>& sessions() const { return sessions_; }
    Locked<stores::WorkspaceStore>& workspaces() const { return workspaces_; }
    Locked<stores::ProviderStore>& providers() const { return providers_; }
    Locked<stores::SettingsStore>& settings() const { return settings_; }
    Locked<staff::StaffStore>& staff() const { return staff_; }
    Locked<groups::GroupStore>& groups() const { return groups_; }
    Locked<companies::CompanyStore>& companies() const { return companies_; }
    Locked<secrets::FileSecrets>& secrets() const { return secrets_; }

    std::filesystem::path data_dir;
    // The application's kept inbound ledgers (what the senders record).
    std::shared_ptr<inbound_ledger::KeptLedgers> ledgers;
    events::EventBus& events;
    std::shared_ptr<connectors::ConnectorManager> connectors;
    // The root's pacer slot (filled in when the inbound road starts).
    std::shared_ptr<inbound::ConvoPacer>& pacer;
    // The application's plugin manager, once the manager role made it (the
    // paired phone of a sign-in is read through it).
    std::shared_ptr<plugins::ManagerSlot> plugins;
    Locked<models::Surface>& surface;
    const RegisteredStates& registered;
    std::shared_ptr<State> secretary;
    // The catalogue of a company (the root's skills_for_company).
    std::function<skills::SkillManager(std::string_view company_id)> skills_for_company;
    // False only when the debug settings say browser_headless is false.
    std::function<bool()> webapp_browser_headless;
    // The root of a shared handle (share_handle sets it), for WeakSecretary.
    std::weak_ptr<const void> root_alive;

private:
    template <typename Root>
    SecretaryHandle(Root& root_, int)
        : data_dir(root_.data_dir),
          ledgers(root_.ledgers),
          events(root_.events),
          connectors(root_.connectors),
          pacer(root_.pacer),
          plugins(root_.plugins),
          surface(root_.surface),
          registered(root_.registered),
          secretary(state_ptr_of(root_)),
          skills_for_company([&root_](std::string_view company) { return root_.skills_for_company(company); }),
          webapp_browser_headless([&root_] { return root_.webapp_browser_headless(); }),
          sessions_(root_.sessions()),
          workspaces_(root_.workspaces()),
          providers_(root_.providers()),
          settings_(root_.settings()),
          staff_(root_.staff()),
          groups_(root_.groups()),
          companies_(root_.companies()),
          secrets_(root_.secrets())
    {}

    Locked<stores::SessionStore>& sessions_;
    Locked<stores::WorkspaceStore>& workspaces_;
    Locked<stores::ProviderStore>& providers_;
    Locked<stores::SettingsStore>& settings_;
    Locked<staff::StaffStore>& staff_;
    Locked<groups::GroupStore>& groups_;
    Locked<companies::CompanyStore>& companies_;
    Locked<secrets::FileSecrets>& secrets_;
};

// A shared handle that keeps its root alive: what a background task of the
// Secretary holds. It converts from the root's shared pointer.
class SharedSecretary : public std::shared_ptr<const SecretaryHandle> {
public:
    SharedSecretary() = default;
    SharedSecretary(std::nullptr_t) {}
    SharedSecretary(std::shared_ptr<const SecretaryHandle> handle)
        : std::shared_ptr<const SecretaryHandle>(std::move(handle))
    {}
    template <OtherThan<SecretaryHandle> Root>
    requires SecretaryRoot<Root> SharedSecretary(const std::shared_ptr<Root>& root)
        : std::shared_ptr<const SecretaryHandle>(share_handle<SecretaryHandle>(root))
    {}
};

// A hold on a shared handle that does not keep its root alive, for a hook
// that must answer nothing once the root is gone: lock() gives a shared
// handle while the root lives, null after. The copy of the handle it hands
// out is kept among the root's registered states and held here weakly: a
// hook lives inside one of the root's members (the connector manager's
// runtimes, the inbound filters), and a copy held by the hook would hold
// those members in turn, so that neither would ever be freed.
class WeakSecretary {
public:
    WeakSecretary(const SharedSecretary& shared)
    {
        if (shared) {
            alive_ = shared->root_alive;
            handle_ = shared->registered.get_or_create<Kept>()->keep(*shared);
        }
    }

    SharedSecretary lock() const
    {
        auto root = alive_.lock();
        auto handle = root ? handle_.lock() : nullptr;
        if (!handle)
            return nullptr;
        struct Held {
            std::shared_ptr<const void> root;
            std::shared_ptr<const SecretaryHandle> handle;
        };
        auto held = std::make_shared<Held>(Held{std::move(root), std::move(handle)});
        return std::shared_ptr<const SecretaryHandle>(held, held->handle.get());
    }

private:
    // The copies, one per root a shared handle was built from (the
    // application, or a wider handle that lives shorter), each kept while
    // that root lives.
    class Kept {
    public:
        std::shared_ptr<const SecretaryHandle> keep(const SecretaryHandle& handle)
        {
            std::lock_guard lock(mutex_);
            std::erase_if(copies_, [](const auto& copy) { return copy.first.expired(); });
            for (const auto& [root, copy] : copies_)
                if (!root.owner_before(handle.root_alive) && !handle.root_alive.owner_before(root))
                    return copy;
            return copies_.emplace_back(handle.root_alive, std::make_shared<const SecretaryHandle>(handle)).second;
        }

    private:
        std::mutex mutex_;
        std::vector<std::pair<std::weak_ptr<const void>, std::shared_ptr<const SecretaryHandle>>> copies_;
    };

    std::weak_ptr<const void> alive_;
    std::weak_ptr<const SecretaryHandle> handle_;
};

// The root's Secretary state; the first call builds the manager over the
// root's data directory and moves the apps' session tokens into its secrets.
State& state_of(const SecretaryHandle& secretary);
// state_of(secretary).manager.
std::shared_ptr<SecretaryManager> manager_of(const SecretaryHandle& secretary);

}  // namespace pelunox::secretary
