#pragma once
// What the manager tests share: a data directory with connector kinds of
// chosen runtimes, channels put into its store, and running the manager's
// coroutines to their end on the calling thread.

#include <string>
#include <utility>

#include <fmt/format.h>

#include "connectors/manager.hpp"
#include "core/async.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::connectors::test {

using pelunox::test::read_text;
using pelunox::test::write_text;

// A connector kind named `name` with `runtime`.
inline void write_kind(const fs::path& data_dir, const std::string& name, const std::string& runtime,
                       const std::string& folder = "")
{
    write_text(data_dir / "config" / "ai" / "connectors" / (folder.empty() ? name : folder) / "connector.toml",
               fmt::format("name = \"{}\"\nruntime = \"{}\"\n", name, runtime));
}

// An enabled channel of the connector kind that lists these interfaces.
inline Channel channel(std::string id, std::string connector, std::vector<std::string> interfaces = {})
{
    Channel c;
    c.id = std::move(id);
    c.connector = std::move(connector);
    for (auto& name : interfaces) {
        InterfaceDef def;
        def.name = std::move(name);
        c.capabilities.interfaces.push_back(std::move(def));
    }
    return c;
}

inline void put(ConnectorManager& manager, const Channel& c)
{
    auto stored = manager.channels().lock()->put(c);
    if (!stored)
        throw std::runtime_error(stored.error().message());
}

// The outcome as one text: the success text, or "error: " and the message.
inline std::string outcome(const Result<std::string>& r)
{
    return r ? *r : "error: " + r.error().message();
}

inline std::string send(ConnectorManager& m, std::string id, std::string peer = "p", std::string text = "hi")
{
    return outcome(block_on(m.send(std::move(id), std::move(peer), std::move(text))));
}

inline std::string call(ConnectorManager& m, std::string id, std::string interface, Json args = Json::object())
{
    return outcome(block_on(m.call_interface(std::move(id), std::move(interface), std::move(args))));
}

}  // namespace pelunox::connectors::test
