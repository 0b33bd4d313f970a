#pragma once
// The update check of the desktop commands check_for_update and
// check_for_update_startup: at most one unforced network check in six
// hours, answers between checks from the state file.

#include <optional>
#include <string>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "updater/app.hpp"
#include "updater/update_info.hpp"

namespace pelunox::updater {

// `lang` does not change the check.
Awaitable<Result<UpdateInfo>> check_for_update(const App& app, std::optional<std::string> lang, bool force);
Awaitable<Result<UpdateInfo>> check_for_update_startup(const App& app);

}  // namespace pelunox::updater
