#pragma once
// Runs programs under Debian's python3 as the reference for the cases where
// the code-action language gives Python's answer. Tools used by the
// programs are stubbed the same way on both sides (oracle_tool).

#include <optional>
#include <string>
#include <vector>

#include "executor/exec.hpp"

namespace pelunox::executor::oracle {

struct PythonResult {
    bool ok = false;        // ran without an exception
    std::string output;     // what it printed, without the last line end
    bool is_final = false;  // final_answer was called
    std::optional<std::string> answer;
    std::string error;      // exception type and message when not ok
};

// "/usr/bin/python3", else a python3 on the path, else empty.
std::string python_command();

// One result per program. A driver that cannot run, exits with a failure or
// prints something other than one result per program is an error (with
// what it wrote to standard error); callers check python_command() first.
Result<std::vector<PythonResult>> run_python(const std::vector<std::string>& programs);

// The stubbed tools: search_web(query, limit=5) and read_file(path).
Result<Value> oracle_tool(const std::string& name, std::vector<Value> args, KeywordArgs kwargs);

}  // namespace pelunox::executor::oracle
