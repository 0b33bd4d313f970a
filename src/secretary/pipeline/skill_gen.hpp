#pragma once
// Turning what the Secretary learned about a web app into its installed
// skill: the adapters authored, the adapter checked, the manual (SKILL.md)
// written, the skill registered and announced.

#include <string>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/core/records.hpp"

namespace pelunox::secretary::pipeline {

namespace asio = boost::asio;

// The manual of the app's skill for the folder's current content (which
// action scripts and inbox adapters exist). What came from the app or from
// training goes in as fenced, quoted data; who the manager is, is left to
// the system's own mark of the paired account.
std::string render_skill_md(const SecretaryHandle& state, const WebApp& app);

// Generates the skill "webapp-<app id>" of the app's company, holding the
// app's skill-folder lock throughout: checkpoint, action and input
// adapters authored into one undo record, the whole adapter validated (on
// a problem, logged, exactly the authoring's changes are undone), the
// manual written, the skill reloaded and marked installed, checkpoint,
// "skill.installed" announced. Errors: "cannot create skill dir: ..." and
// "cannot write SKILL.md: ..." (then nothing is installed or announced).
Awaitable<Result<void>> generate_skill(SecretaryHandle state, WebApp app);

}  // namespace pelunox::secretary::pipeline
