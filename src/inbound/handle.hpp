#pragma once
// InboundHandle: what the inbound road reaches of the application: the data
// directory, the kept inbound ledgers, the event bus, the connector manager, the session and staff
// stores, the filters the Secretary registers and the root's pacer slot
// (the road fills it when it starts), and the entries handle the input
// rules and the decision trail run on. The registered filters still take
// the root itself: the handle hands it on to them and reads nothing through
// it. Built where the road is wired (InboundHandle::of).

#include <filesystem>
#include <memory>

#include "app/forward.hpp"
#include "connectors/forward.hpp"
#include "core/handle.hpp"
#include "core/locked.hpp"
#include "events/forward.hpp"
#include "inbound/entries/handle.hpp"
#include "inbound/filters.hpp"
#include "inbound_ledger/forward.hpp"
#include "staff/forward.hpp"
#include "stores/forward.hpp"

namespace pelunox::inbound {

class ConvoPacer;

struct InboundHandle {
    template <OtherThan<InboundHandle> Root>
    InboundHandle(Root& root)
        : data_dir(root.data_dir),
          ledgers(root.ledgers),
          events(root.events),
          connectors(root.connectors),
          filters(inbound_filters(root)),
          pacer(root.pacer),
          entries(root),
          sessions_(root.sessions()),
          staff_(root.staff())
    {}

    // A shared handle that keeps the root alive and hands it on.
    template <OtherThan<InboundHandle> Root>
    static std::shared_ptr<const InboundHandle> of(const std::shared_ptr<Root>& root)
    {
        if (!root)
            return nullptr;
        auto handle = std::make_shared<InboundHandle>(*root);
        handle->root = root;
        handle->entries.root_alive = std::weak_ptr<const void>(root);
        return handle;
    }

    Locked<stores::SessionStore>& sessions() const { return sessions_; }
    Locked<staff::StaffStore>& staff() const { return staff_; }

    std::filesystem::path data_dir;
    // The application's kept dedup tables and echo ledgers.
    std::shared_ptr<inbound_ledger::KeptLedgers> ledgers;
    events::EventBus& events;
    std::shared_ptr<connectors::ConnectorManager> connectors;
    std::shared_ptr<InboundFilters> filters;
    // The root's pacer slot.
    std::shared_ptr<ConvoPacer>& pacer;
    // What the input rules and the decision trail reach; announces decisions
    // while the root lives (of() gives it the root).
    EntriesHandle entries;
    // The root, only handed on to the registered filters (set by of()).
    std::shared_ptr<app::AppState> root;

private:
    Locked<stores::SessionStore>& sessions_;
    Locked<staff::StaffStore>& staff_;
};

}  // namespace pelunox::inbound
