#pragma once
// Raw TCP connections of a script, plain or TLS (from the start, or by an
// upgrade of a plain one): `pnp.sockConnect`, `sockUpgradeTls`, `sockRead`,
// `sockWrite` and `sockClose`. Bytes cross as byte-per-character strings;
// the promise members answer with compact JSON text.
//
// The table lock is held only to look up, insert and remove; no wait runs
// under it. A read waits for readability first and so consumes nothing when
// its time runs out; `sockClose` closes the connection at once, which ends a
// pending read or write on it with an error.

#include <cstdint>
#include <memory>

#include "core/error.hpp"
#include "core/handle_table.hpp"
#include "http/tls_context.hpp"
#include "jsengine/context.hpp"

namespace pelunox::script_host {

struct Sock;

// The open connections of one host run; ids count from 1.
class SocketTable : public core::HandleTable<Sock> {
public:
    explicit SocketTable(std::shared_ptr<http::TlsContext> tls) : tls_(std::move(tls)) {}

    http::TlsContext& tls() { return *tls_; }

private:
    std::shared_ptr<http::TlsContext> tls_;
};

// Installs the five members on `pnp`, in their order.
Result<void> install_socket_members(jsengine::Context& context, JSObjectRef pnp, std::shared_ptr<SocketTable> table);

// Whether `name` may be a TLS server name: an IP address literal or a DNS
// name.
bool valid_tls_name(std::string_view name);

}  // namespace pelunox::script_host
