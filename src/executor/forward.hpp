#pragma once
// Forward declarations of the code executor, and the plugin-tool question an
// interpreter may be given.

#include <functional>
#include <string_view>

namespace pelunox::executor {

struct CodeOutput;
class PythonExecutor;

// Answers whether an installed plugin declares a tool of exactly this name.
using PluginToolLookup = std::function<bool(std::string_view)>;

}  // namespace pelunox::executor
