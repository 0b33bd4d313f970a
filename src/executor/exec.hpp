#pragma once
// The interpreter of code actions: runs one program of the Python subset,
// collects what it prints, hands every tool call to a callback and reports
// the final answer.
//
// Model-written code is outside input, so every run is bounded: a step
// budget, a memory budget for texts, lists and dicts, a cap on value nesting,
// and an interrupt check at every statement and loop iteration. A run
// executes on a thread of its own with a large stack; the tool callback is
// called on that thread and is released when the run ends.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "executor/forward.hpp"
#include "executor/value.hpp"

namespace pelunox::executor {

using KeywordArgs = std::vector<std::pair<std::string, Value>>;

// Takes the tool name, the positional values and the keyword pairs in source
// order; answers the call's value or a failure text.
using ToolCallback = std::move_only_function<Result<Value>(const std::string& name, std::vector<Value> args,
                                                           KeywordArgs kwargs)>;

// The result of a successful run.
struct CodeOutput {
    std::string output;                 // printed lines joined with "\n"
    std::optional<std::string> status;  // the `status` keyword of final_answer
    Value answer;                       // the final answer; None when none was given
    bool is_final = false;              // a statement-level final_answer ran
};

struct ExecLimits {
    uint64_t max_steps = 50'000'000;       // statements, loop iterations, evaluated nodes, visited elements
    size_t max_memory_bytes = 256u << 20;  // live texts, lists, dicts and printed output
    uint32_t max_value_depth = 200;        // nesting of lists and dicts
    size_t stack_bytes = 64u << 20;        // stack of the run's thread
};

class PythonExecutor {
public:
    PythonExecutor() = default;
    PythonExecutor(PythonExecutor&&) = default;
    PythonExecutor& operator=(PythonExecutor&&) = default;

    // Stores a callback, dropping any previous one.
    void set_tool_callback(ToolCallback callback) { callback_ = std::move(callback); }

    // Runs one program. A parse error is returned unchanged; a failing
    // statement returns "Code execution error: " + the message, and the
    // output collected so far is dropped. The given callback replaces any
    // stored one and is released when the run ends, whatever its outcome.
    Result<CodeOutput> execute(std::string_view code, ToolCallback callback);

    // Persistent variables, consulted after the run's own.
    std::optional<Value> get_variable(std::string_view name) const;
    void set_variable(std::string name, Value value);

    // Asked at every statement and loop iteration; true ends the run with
    // "Code execution error: Agent interrupted.". May be called from the
    // run's thread while another thread sets the flag behind it.
    void set_interrupt_check(std::function<bool()> check) { interrupted_ = std::move(check); }

    // The plugin tools a call may name besides the fixed tool names (empty:
    // none, and whether a name is a tool depends on the name alone).
    void set_plugin_tool_lookup(PluginToolLookup lookup) { plugin_tools_ = std::move(lookup); }
    const PluginToolLookup& plugin_tool_lookup() const { return plugin_tools_; }

    void set_limits(const ExecLimits& limits) { limits_ = limits; }
    const ExecLimits& limits() const { return limits_; }

    static std::string exec_error(std::string_view message);

private:
    friend class Run;

    Result<CodeOutput> run(std::string_view code);

    std::optional<std::string> status_;
    std::unordered_map<std::string, Value> variables_;
    ToolCallback callback_;
    std::function<bool()> interrupted_;
    PluginToolLookup plugin_tools_;
    ExecLimits limits_;
};

namespace exec {

// Whether a bare name is a tool: "mcp_" names, the plugin tools `plugins`
// knows (none when it is empty), and the fixed built-in tool names.
bool is_tool_name(std::string_view name, const PluginToolLookup& plugins = {});

}  // namespace exec

}  // namespace pelunox::executor
