#pragma once
// AddonHandle: what the add-on store reaches of the application: the data
// directory, the event bus, the MCP servers, the plugin manager's slot, the
// skill catalogues, the registry of running process trees and the limits of
// unpacking an archive. The store routes build it from the
// composition root (share_handle).

#include <filesystem>
#include <memory>

#include "core/handle.hpp"
#include "events/forward.hpp"
#include "mcp/forward.hpp"
#include "packs/unpack.hpp"
#include "platform/forward.hpp"
#include "plugins/forward.hpp"
#include "skills/catalogue_of.hpp"

namespace pelunox::addonstore {

struct AddonHandle {
    template <OtherThan<AddonHandle> Root>
    AddonHandle(Root& root)
        : data_dir(root.data_dir),
          events(root.events),
          mcp(root.mcp),
          plugins(root.plugins),
          skills_for_company(skills::catalogue_of(root)),
          child_trees(root.child_trees),
          unpack_limits(root.unpack_limits)
    {}

    std::filesystem::path data_dir;
    events::EventBus& events;
    // Null when MCP is not available.
    std::shared_ptr<mcp::McpManager> mcp;
    // The application's plugin manager; a plugin install makes one when it
    // is still empty.
    std::shared_ptr<plugins::ManagerSlot> plugins;
    skills::CatalogueOf skills_for_company;
    // Where a skill setup's shell commands are held while they run, so that
    // the application's orderly end stops them.
    std::shared_ptr<platform::ChildTrees> child_trees;
    // How far the application lets an archive unpack (the root's).
    const packs::UnpackLimits& unpack_limits;
    // The root while it lives (set by share_handle): a skill's setup reports
    // on the event bus for as long as the application lives.
    std::weak_ptr<const void> root_alive;
};

}  // namespace pelunox::addonstore
