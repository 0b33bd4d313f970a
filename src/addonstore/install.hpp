#pragma once
// Installing one addon from the store (POST /api/addons/{name}/install): the
// kind is looked up in the store's detail, the archive downloaded and then
// installed by kind — a skill into the company's skills folder with its
// setup started, a plugin through the plugin manager with its content made
// into skills, personas and MCP configurations, an MCP server as one TOML
// configuration that is connected at once, a pack staged for the wizard.

#include <memory>
#include <string>
#include <string_view>

#include "addonstore/client.hpp"
#include "addonstore/handle.hpp"
#include "core/awaitable.hpp"
#include "llm/endpoint.hpp"

namespace pelunox::addonstore {

// Whether an item name can serve as one plain folder or file name: not
// empty, not "." or "..", no "/", "\", ":" or control bytes.
bool valid_item_name(std::string_view name);

// The kind of a store detail answer: "skill", "plugin", "mcp" or "pack"
// (anything else, or none, is "skill").
std::string kind_of_detail(std::string_view detail_body);

// `endpoint` runs the setup agents of the skills installed.
Awaitable<StoreAnswer> store_install(std::shared_ptr<const AddonHandle> app, std::string company, std::string name,
                                     llm::ModelEndpoint endpoint);

// How large a downloaded archive may be.
inline constexpr size_t kMaxDownload = 512u << 20;

}  // namespace pelunox::addonstore
