#pragma once
// Runs one request of tool_requests.hpp in the helper command (pelunox-git)
// as a process of the model's: under the confinement of its shell, so that
// every repository file the engine opens by name is looked up where the
// model's own processes look it up. For repositories in folders the model
// can write: its workspace, a skill's folder.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::platform {
class ChildTrees;
}

namespace pelunox::git_internal {

struct HelperRun {
    // Where it starts (never a folder the model named: a confined child is
    // given its working folder back); "/" when absent.
    std::optional<std::filesystem::path> cwd;
    // The chat session it runs for (its temporary folders); empty: none.
    std::string session;
    std::shared_ptr<platform::ChildTrees> trees;
    std::function<bool()> cancelled;
    std::chrono::milliseconds timeout{std::chrono::minutes(10)};
};

// The helper's answer (its standard output), or why it did not give one:
// not found, not started, stopped, timed out, failed.
Result<std::string> run_in_helper(const Json& request, const HelperRun& run);

// The real location of the folder `target`, opened once: no link at its
// name, and lying where its parent folder lies (no link in its place since
// it was opened). Nothing for a folder that is not that. The folder a
// request to the helper names when the model can write it: a skill's.
std::optional<std::filesystem::path> own_folder(const std::filesystem::path& target);

}  // namespace pelunox::git_internal
