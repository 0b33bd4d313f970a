#pragma once
// Forward declarations of the code executor.

namespace pelunox::executor {

struct CodeOutput;
class PythonExecutor;

}  // namespace pelunox::executor
