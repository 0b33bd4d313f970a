#pragma once
// What a channel offers: the events that arrive on it (inputs), the named
// operations it can run (interfaces) and what it can deliver (outputs).
// The JSON form lives in every channel record; a connector.toml may declare
// the same structure in its `capabilities` table.

#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "connectors/interfaces.hpp"
#include "core/json/json.hpp"
#include "core/json/record.hpp"

namespace pelunox::connectors {

struct Capability {
    std::string id;  // dotted event or action name ("message.received")
    std::string title;
    std::string description;
    // The interface (by name) that carries out an output; inputs have none.
    std::optional<std::string> interface;

    static const json::RecordDesc<Capability>& record();
    bool operator==(const Capability&) const = default;
};

struct ChannelCapabilities {
    std::vector<Capability> inputs;
    std::vector<InterfaceDef> interfaces;
    std::vector<Capability> outputs;

    static const json::RecordDesc<ChannelCapabilities>& record();
    bool operator==(const ChannelCapabilities&) const = default;
};

// Reads a `capabilities` table of a connector.toml, as the plugin manager
// hands it over converted to JSON (plugins::connector_capabilities). The
// rules are those of JSON except that a positional interface or argument
// may carry more values than the record has fields; the extra ones are
// skipped.
tl::expected<ChannelCapabilities, json::ReadError> capabilities_from_toml(const Json& table);

}  // namespace pelunox::connectors
