#pragma once
// The switches the suite's tests set in the environment of the programs they
// start (to stop a process between two writes, to stand in for a system
// without user namespaces). Only a test build reads them (one configured
// with PELUNOX_TESTS or PELUNOX_SUITE_BUILD): the program a user installs
// never does, whatever its environment holds. (The stores' writes read the
// first at their durable point, beside the hook a test sets in its own
// process: stores/files.hpp, passed_write_point.)

namespace pelunox {

// The variable's value in a test build; nothing (nullptr) otherwise, or when
// it is unset.
const char* test_hook(const char* name);

// True when this build reads the test hooks.
bool test_hooks_built();

}  // namespace pelunox
