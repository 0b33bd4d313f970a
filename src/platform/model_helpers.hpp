#pragma once
// Programs that the manager's own code starts on the model's behalf: a git
// filter or other command a repository's configuration names (the model can
// write that configuration in its workspace), a converter's or media tool's
// helper, a skill's command. They run under the same confinement as the
// model's shell commands (platform/confine.hpp), never with more than the
// model's own processes get; where that confinement cannot hide the
// manager's folders, a program the model's files name is refused instead of
// run, as git refuses configuration it does not trust.
//
//   auto child = platform::spawn_for_model(options, "the clean filter 'lf' of a.txt");
//   // child.error(): "... is not run: ..."

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/process.hpp"

namespace pelunox::platform {

// The environment variables a process of the model's never gets: the doors
// of the user's desktop session (its bus and display), which would let it
// start or drive programs outside its confinement.
const std::vector<std::string>& model_env_removed();

// Why a program named by the model's own files cannot be run here: nothing
// when the confined processes cannot reach the manager's folders, or when
// this process keeps no such folders from the model (it has set up no
// confinement); else the reason in plain words.
std::optional<std::string> unconfined_refusal();

// For a process the manager starts for the model's work where its
// confinement cannot keep the manager's folders (the git tool's helper
// command): `why`, the manager's own unconfined_refusal(), is this
// process's too, so that it runs no program of the model's either.
void refuse_model_programs(std::string why);

// Starts the program confined, without the variables of model_env_removed.
// Fails, naming `what`, where unconfined_refusal() gives a reason, and where
// the child cannot be started.
Result<Process> spawn_for_model(SpawnOptions options, std::string_view what);

}  // namespace pelunox::platform
