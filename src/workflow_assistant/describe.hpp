#pragma once
// A workflow graph in plain words: the describer model call, and the
// describe action that stores its text as the workflow's description.

#include <memory>
#include <string>

#include "core/awaitable.hpp"
#include "core/json/json.hpp"
#include "workflow_actions/refusal.hpp"
#include "workflow_assistant/handle.hpp"

namespace pelunox::workflow_assistant {

namespace asio = boost::asio;

// What the graph does, in 2-5 sentences in the language of `hint`, by the
// Secretary's model in a task of its own. Every failure gives "".
Awaitable<std::string> describe_graph_info(std::shared_ptr<const AssistantHandle> app, std::string graph_json,
                                           std::string hint);

// Describes the workflow of the body's "workflow" (when it reads as one),
// else the workspace's draft, else the first published workflow of that id
// in any workspace, and saves it with the new description as a draft of
// `workspace` under its own id. The description.
Awaitable<Result<std::string>> describe_workflow(std::shared_ptr<const AssistantHandle> app, std::string workspace,
                                                 std::string id, Json body);

// The same two over a handle built here from a root.
template <OtherThan<AssistantHandle> Root>
Awaitable<std::string> describe_graph_info(const std::shared_ptr<Root>& root, std::string graph_json, std::string hint)
{
    return describe_graph_info(share_handle<AssistantHandle>(root), std::move(graph_json), std::move(hint));
}
template <OtherThan<AssistantHandle> Root>
Awaitable<Result<std::string>> describe_workflow(const std::shared_ptr<Root>& root, std::string workspace,
                                                 std::string id, Json body)
{
    return describe_workflow(share_handle<AssistantHandle>(root), std::move(workspace), std::move(id), std::move(body));
}

}  // namespace pelunox::workflow_assistant
