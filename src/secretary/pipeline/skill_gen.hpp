#pragma once
// Turning what the Secretary learned about a web app into its installed
// skill: the adapters authored, the adapter checked, the manual (SKILL.md)
// written, the skill registered and announced.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/forward.hpp"
#include "core/error.hpp"
#include "secretary/core/records.hpp"

namespace pelunox::secretary::pipeline {

namespace asio = boost::asio;

// The manual of the app's skill for the folder's current content.
std::string render_skill_md(app::AppState& state, const WebApp& app);

// Generates the skill "webapp-<app id>" of the app's company. Errors:
// "cannot create skill dir: ..." and a manual that cannot be written.
asio::awaitable<Result<void>> generate_skill(app::AppState& state, WebApp app);

}  // namespace pelunox::secretary::pipeline
