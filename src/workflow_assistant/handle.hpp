#pragma once
// AssistantHandle: what the workflow assistant reaches of the application:
// the data directory, the connector manager, the staff, team-room and
// workspace stores (the office it describes and checks drafts against), the
// slot of the running workflow engine and the workflow caches, and the
// Secretary's model, which answers its calls. The assistant routes build it
// from the composition root (share_handle).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connectors/forward.hpp"
#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/handle.hpp"
#include "core/locked.hpp"
#include "groups/forward.hpp"
#include "llm/messages.hpp"
#include "secretary/drive/model.hpp"
#include "staff/forward.hpp"
#include "stores/forward.hpp"
#include "workflow_engine/engine.hpp"

namespace pelunox::workflow_assistant {

// The Secretary's model answering the messages, with an output limit.
using Generate = std::function<Awaitable<Result<std::string>>(std::vector<llm::ChatRequestMessage> messages,
                                                              std::optional<std::uint32_t> max_tokens)>;

struct AssistantHandle {
    template <OtherThan<AssistantHandle> Root>
    AssistantHandle(Root& root)
        : data_dir(root.data_dir),
          connectors(root.connectors),
          generate([&root](std::vector<llm::ChatRequestMessage> messages, std::optional<std::uint32_t> max_tokens) {
              return secretary::drive::generate_selected_with(root, std::move(messages), max_tokens);
          }),
          engine(workflow_engine::started_engine(root.registered)),
          workflow_caches(root.workflow_caches),
          staff_(root.staff()),
          groups_(root.groups()),
          workspaces_(root.workspaces())
    {}

    Locked<staff::StaffStore>& staff() const { return staff_; }
    Locked<groups::GroupStore>& groups() const { return groups_; }
    Locked<stores::WorkspaceStore>& workspaces() const { return workspaces_; }

    std::filesystem::path data_dir;
    // Null when the process has no connectors.
    std::shared_ptr<connectors::ConnectorManager> connectors;
    Generate generate;
    // The root's slot for its running workflow engine.
    std::shared_ptr<workflow_engine::StartedEngine> engine;
    // The application's caches of its workflow folders.
    std::shared_ptr<workflows::WorkflowCaches> workflow_caches;

private:
    Locked<staff::StaffStore>& staff_;
    Locked<groups::GroupStore>& groups_;
    Locked<stores::WorkspaceStore>& workspaces_;
};

}  // namespace pelunox::workflow_assistant
