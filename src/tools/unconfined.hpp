#pragma once
// Where the kernel cannot confine the model's processes (see
// platform/confine.hpp), a command that names the manager's own port, its
// data folder or the protection key's folder is put to the user, under every
// policy: nothing else keeps it from the manager's API and keys.

#include <optional>
#include <string>
#include <string_view>

namespace pelunox::tools {

// The reason to ask about `command`, or nothing when confinement is active
// or the command names none of those.
std::optional<std::string> unconfined_objection(std::string_view command);

}  // namespace pelunox::tools
