#pragma once
// Where the kernel cannot confine the model's processes (see
// platform/confine.hpp), a command that names what is left open to them,
// the manager's own port or its data folder and the protection key's
// folder, is put to the user under every policy: nothing else keeps it from
// the manager's API and keys.

#include <optional>
#include <string>
#include <string_view>

namespace pelunox::tools {

// The reason to ask about `command`, or nothing when the command names
// nothing left open.
std::optional<std::string> unconfined_objection(std::string_view command);

}  // namespace pelunox::tools
