#pragma once
// Forward declarations of the connector framework.

namespace pelunox::connectors {

class ConnectorManager;
class ChannelStore;
struct Channel;
struct InboundMessage;

}  // namespace pelunox::connectors
