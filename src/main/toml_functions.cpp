// toml++'s compiled functions for the executable, built from the headers the
// modules that read TOML compile with (the same configuration as the
// system's libtomlplusplus.so), so that no start of the executable loads
// and binds that library: only a few stores read TOML, and only when they
// read their files.

#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
