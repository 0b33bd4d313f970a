#pragma once
// Running a package tool with the rights it needs: directly when the process
// is root; else through pkexec (its dialog asks the user; no other method is
// tried after it); else through "sudo -n" (never waits for a password) and
// then directly. Commands inherit the standard streams.

#include <string>
#include <vector>

#include "core/error.hpp"

namespace pelunox::updater {

struct ElevateError {
    bool cancelled = false;  // the user dismissed the authentication prompt
    std::string message;
};

// Whether "sh -c 'command -v NAME'" succeeds.
bool command_exists(const std::string& name);

// Empty on success.
std::optional<ElevateError> elevated_install(const std::string& program, const std::vector<std::string>& args);

// Runs the program with the console inherited and waits for it: the exit
// status, or the system's reason it could not start.
Result<int> run_inherited(const std::string& program, const std::vector<std::string>& args);

}  // namespace pelunox::updater
