#pragma once
// Two managers on 127.0.0.1 and the fake relay: B's relay session serves its
// API and event streams to the relay's entries, and A, in remote mode on B,
// knows B's share as a granted share record carries it.

#include "api/remote_fixture.hpp"
#include "bridge_config/config.hpp"
#include "bridge_entries/relay_manager.hpp"
#include "support/fake_relay.hpp"

namespace pelunox::test {

struct TwoManagers {
    // With `tls` the relay speaks wss/https and B trusts its certificate.
    explicit TwoManagers(std::optional<RelayTls> tls = std::nullopt)
        : relay(RelayOptions{.token = "tok-b", .service = "bee", .tls = tls}),
          b(relay.port(), "tok-b", [&](bridge_config::BridgeConfig& c) {
              c.remote.service = "bee";
              c.share.enabled = true;
              c.share.name = "B's desk";
              if (tls) {
                  c.mode = "remote";
                  c.pelunox = {.enabled = true, .service = "bee", .manager_token = "tok-b", .url = relay.url()};
              }
          })
    {
        if (tls)
            b.ctx.ca_file = tls->cert_file;
        b.start();
        if (!relay.wait_for([&] {
                return b.registry().api_entry.get().has_value() && b.registry().stream_entry.get().has_value();
            }))
            give_up("B's relay session got no entries");
        // A knows B's share as a granted share record carries it.
        a.relay_url(relay.url());
        std::string secret = bridge_config::BridgeConfig::load(b.api.app->data_dir).share.api_secret;
        a.shares({Json{{"service", "bee"},
                       {"name", "B's desk"},
                       {"api_entry", *relay.entry_of("bee", "api")},
                       {"stream_entry", *relay.entry_of("bee", "stream")},
                       {"api_secret", secret}}});
        if (a.call("POST", "/api/remote/activate", R"({"service":"bee"})", {{"Content-Type", "application/json"}})
                .status != 200)
            give_up("remote mode did not switch on");
    }
    ~TwoManagers() { end_session(); }

    FakeRelay relay;
    RelayManager b;
    RemoteApi a;

private:
    // B waits for its session to end before it goes.
    void end_session()
    {
        if (auto n = relay.connection_of("bee"))
            relay.close(*n);
    }
    [[noreturn]] void give_up(const char* why)
    {
        end_session();
        throw std::runtime_error(why);
    }
};

}  // namespace pelunox::test
