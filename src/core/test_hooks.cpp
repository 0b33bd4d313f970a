/*
 * Calls getenv only when the build-time macro PELUNOX_TEST_HOOKS is nonzero; otherwise every
 * lookup gives nullptr.
 */
#include "core/test_hooks.hpp"

#include <cstdlib>

namespace pelunox {

bool test_hooks_built() { return PELUNOX_TEST_HOOKS != 0; }

const char* test_hook(const char* name) { return test_hooks_built() ? std::getenv(name) : nullptr; }

}  // namespace pelunox
