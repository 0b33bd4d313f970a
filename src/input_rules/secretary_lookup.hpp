#pragma once
// What the input entries and the trail ask of the Secretary: which web app
// owns a channel, whether a sender is that app's account owner, and how the
// app's inbox adapter identifies senders. Each root holds one lookup (in its
// registered states, see inbound/entries/trail_ops.hpp); until the Secretary
// installs its own, the one in place answers that no channel has an owner,
// so web-app entries keep the identity rule of their channel and senders are
// labelled by their names.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/types.hpp"

namespace pelunox::input_rules {

// The web app that owns a channel.
struct WebAppOwner {
    std::string company;
    std::string webapp;        // never empty
    std::string manager_peer;  // platform id of the app's account owner; may be empty
};

// How the app's inbox adapter names senders: "platform-id" (stable),
// "name-hash" or "undeclared" (not stable).
struct UidContract {
    std::string uid;
    bool stable = false;
};

class SecretaryLookup {
public:
    virtual ~SecretaryLookup() = default;
    // The app that owns the channel, when it names one and the app exists.
    virtual std::optional<WebAppOwner> owner_of(const connectors::Channel& channel) const = 0;
    // Whether `sender_uid` is the app's account owner.
    virtual bool is_manager(const WebAppOwner& app, std::string_view sender_uid) const = 0;
    // The contract of the app's adapter skill; ("undeclared", false) without one.
    virtual UidContract inbox_uid_contract(const WebAppOwner& app) const = 0;
};

// The lookup a root has in place.
class SecretaryLookupSlot {
public:
    SecretaryLookupSlot();
    // Never null.
    std::shared_ptr<const SecretaryLookup> get() const;
    // Null puts back the one that knows no owner.
    void set(std::shared_ptr<const SecretaryLookup> lookup);

private:
    mutable std::mutex mu_;
    std::shared_ptr<const SecretaryLookup> lookup_;
};

}  // namespace pelunox::input_rules
