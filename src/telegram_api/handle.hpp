#pragma once
// TelegramHandle: what the Bot API runtime reaches of the application: the
// secrets store (bot tokens) and the connector manager (the channels and
// the inbound bus). It does not keep the application alive: the polls and
// the send hook lock `root_alive` first and end once the application is
// gone. The manager builds it from the composition root (watch_handle).

#include <memory>

#include "connectors/forward.hpp"
#include "core/handle.hpp"
#include "core/locked.hpp"
#include "secrets/forward.hpp"

namespace pelunox::telegram_api {

struct TelegramHandle {
    template <OtherThan<TelegramHandle> Root>
    TelegramHandle(Root& root) : connectors(root.connectors),
                                 secrets_(root.secrets())
    {}

    Locked<secrets::FileSecrets>& secrets() const { return secrets_; }

    std::shared_ptr<connectors::ConnectorManager> connectors;
    // The application while it lives (set by watch_handle).
    std::weak_ptr<const void> root_alive;

private:
    Locked<secrets::FileSecrets>& secrets_;
};

}  // namespace pelunox::telegram_api
