// The field lists of the connector framework's records, in declaration
// order, which is also the order of their JSON keys and of the positional
// array form. They all sit in this one file because the RECORD macros end
// here and unity batches share one translation unit.

#include "connectors/capabilities.hpp"
#include "connectors/identity.hpp"
#include "connectors/interfaces.hpp"
#include "connectors/types.hpp"
#include "core/json/record_define.hpp"

namespace pelunox::connectors {

using namespace pelunox::json;

RECORD(InterfaceArg, json::required(F(name)), defaulted(F(title)), defaulted(F(type)), defaulted(F(description)),
       defaulted(F(required), false))
RECORD(InterfaceDef, required(F(name)), defaulted(F(title)), defaulted(F(description)), defaulted(F(args)))
RECORD(Capability, required(F(id)), defaulted(F(title)), defaulted(F(description)), optional_field(F(interface)))
RECORD(ChannelCapabilities, defaulted(F(inputs)), defaulted(F(interfaces)), defaulted(F(outputs)))
// Inside a `routing` or `connection` object every missing key reads as
// empty text; only a missing `connection` as a whole takes the default
// record (mode "direct", transport "http").
RECORD(ChannelRouting, defaulted(F(mode)), defaulted(F(default_staff)), defaulted(F(peers)), defaulted(F(workflow)),
       defaulted(F(group)))
RECORD(ChannelConnection, defaulted(F(mode), ""), defaulted(F(bridge_url)), defaulted(F(entry)),
       defaulted(F(transport), ""), defaulted(F(local_url)), defaulted(F(secret_token)))
RECORD(IgnoredPeer, required(F(peer)), defaulted(F(title)), defaulted(F(at)), defaulted(F(aliases)))
RECORD(Channel, required(F(id)), defaulted(F(workspace)), defaulted(F(connector)), defaulted(F(title)),
       defaulted(F(enabled), true), defaulted(F(config)), defaulted(F(allow_from)), defaulted(F(state)),
       defaulted(F(routing)), defaulted(F(capabilities)), defaulted(F(connection), ChannelConnection{}),
       defaulted(F(ignore)), defaulted(F(builtin), false))
RECORD(AttachmentMeta, defaulted(F(filename)), defaulted(F(content_type)), defaulted(F(size), 0))

}  // namespace pelunox::connectors

#undef RECORD
#undef F
