#pragma once
// Runs a program with arguments, extra environment and a standard input
// text, and collects its standard output, standard error and exit status.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pelunox::cli::testing {

struct Ran {
    std::string out;
    std::string err;
    int status = -1;
};

Ran run_program(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}, const std::string& input = "");

}  // namespace pelunox::cli::testing
