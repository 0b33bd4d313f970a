/*
 * Returns the version text that was fixed at compile time.
 */
#include "core/version.hpp"

#ifndef PELUNOX_VERSION
#error "the build defines PELUNOX_VERSION for this file"
#endif

namespace pelunox {

std::string_view program_version() { return PELUNOX_VERSION; }

}  // namespace pelunox
