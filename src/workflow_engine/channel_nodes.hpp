#pragma once
// Workflow nodes that speak through connector channels: out.deliver and
// act.notify send a composed text to one peer of a channel, and
// act.email.attachments asks an e-mail channel for the attachments of one
// message ("download_attachments") and saves them into the workspace.
// Channel failures never end the run: they are the node's result.

#include <filesystem>
#include <string>
#include <vector>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "models/workflow.hpp"
#include "workflow_engine/context_bag.hpp"
#include "workflow_engine/services.hpp"

namespace pelunox::workflow_engine {

// The channel's delivery of `text` to `peer`: its note, or its error.
Awaitable<Result<std::string>> send_to_channel(const EngineServices& services, std::string channel, std::string peer,
                                               std::string text);
// The channel's interface answer, or its error.
Awaitable<Result<std::string>> call_channel_interface(const EngineServices& services, std::string channel,
                                                      std::string interface_name, Json args);

// Sends the templated "template" to "to" on "channel" (both as written).
// Only a delivery that succeeded sets "__output_delivered" and records
// "delivered to <to>"; a failure records "delivery to <to> failed: <why>".
Awaitable<Result<std::string>> out_deliver(const EngineServices& services, const models::Node& node,
                                           ContextBag& context);

// The result object of act.email.attachments (see email_attachments.cpp).
Awaitable<Json> exec_email_attachments(const EngineServices& services, const std::string& workspace,
                                       const models::Node& node, ContextBag& context);

// What saving a connector's attachment list gave: the saved paths and one
// line per attachment left out ("<name> (<why>)").
struct SavedAttachments {
    std::vector<std::string> files;
    std::vector<std::string> skipped;
};
// Decodes and writes every entry of the list into the folder (made when
// missing), each file created exclusively under the first free name.
SavedAttachments save_attachments(const std::filesystem::path& folder, const Json& files);

// The folder name of a message id: ASCII letters and digits kept, every
// other character "-", "-" trimmed at both ends, "mail" when nothing is
// left, at most 40 characters.
std::string message_folder_name(std::string_view message_id);

}  // namespace pelunox::workflow_engine
