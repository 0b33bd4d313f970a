#pragma once
// A Secretary lookup for tests: every channel whose configuration names a
// web app is owned by that app, whose account owner is `manager_peer`;
// senders are matched trimmed and without regard to ASCII case, and the
// app's adapter declares platform ids. Installed in the root for the life
// of the object.

#include <string>

#include "app/forward.hpp"
#include "core/text/ascii.hpp"
#include "inbound/entries/trail_ops.hpp"
#include "input_rules/secretary_lookup.hpp"

namespace pelunox::input_rules::test {

class TestSecretary final : public SecretaryLookup {
public:
    explicit TestSecretary(std::string manager_peer) : manager_(std::move(manager_peer)) {}
    std::optional<WebAppOwner> owner_of(const connectors::Channel& channel) const override
    {
        auto app = channel.config.is_object() ? channel.config.value("webapp", std::string()) : std::string();
        if (app.empty())
            return std::nullopt;
        return WebAppOwner{channel.config.value("company", std::string("default")), app, manager_};
    }
    bool is_manager(const WebAppOwner& app, std::string_view sender) const override
    {
        auto want = ascii_trim(app.manager_peer);
        auto got = ascii_trim(sender);
        return !want.empty() && !got.empty() && ascii_lower(want) == ascii_lower(got);
    }
    UidContract inbox_uid_contract(const WebAppOwner&) const override { return {"platform-id", true}; }

private:
    std::string manager_;
};

struct InstalledSecretary {
    InstalledSecretary(const app::AppState& app, std::string manager_peer) : app(app)
    {
        secretary_lookup_slot(app).set(std::make_shared<TestSecretary>(std::move(manager_peer)));
    }
    ~InstalledSecretary() { secretary_lookup_slot(app).set(nullptr); }
    const app::AppState& app;
};

}  // namespace pelunox::input_rules::test
