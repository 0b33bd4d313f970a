// Code actions through the interpreter, under step and memory limits small
// enough for a fuzzer: every program ends in output or an error text, never
// in a crash or a run past the limits. Tool calls answer with their first
// argument, so values flow back into the program.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "executor/exec.hpp"
#include "executor/value.hpp"

namespace executor = pelunox::executor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view code(reinterpret_cast<const char*>(data), size);
    executor::PythonExecutor ex;
    executor::ExecLimits limits;
    limits.max_steps = 100'000;
    limits.max_memory_bytes = 8u << 20;
    limits.max_value_depth = 100;
    ex.set_limits(limits);
    ex.set_variable("workspace", executor::Value::str("/tmp/fuzz-workspace"));
    auto callback = [](const std::string&, std::vector<executor::Value> args,
                       executor::KeywordArgs kwargs) -> pelunox::Result<executor::Value> {
        if (!args.empty())
            return std::move(args.front());
        if (!kwargs.empty())
            return std::move(kwargs.front().second);
        return executor::Value();
    };
    (void)ex.execute(code, callback);
    // A second program sees the variables the first one left.
    (void)ex.execute("print(workspace)", callback);
    return 0;
}
