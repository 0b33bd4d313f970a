#pragma once
// Internal to the plugin installer: libzip, opened the first time a ZIP
// archive is unpacked rather than when the program starts. libzip brings
// libbz2 with it, whose loading would otherwise delay every start of every
// role, though only a plugin install from a ZIP archive reads one.

#include <zip.h>

#include "core/error.hpp"

namespace pelunox::plugins::detail {

// The libzip functions the installer calls, named without their "zip_"
// prefix (zip_open is open_archive) and typed as libzip declares them.
struct ZipApi {
    decltype(&::zip_open) open_archive;
    decltype(&::zip_discard) discard;
    decltype(&::zip_error_init_with_code) error_init_with_code;
    decltype(&::zip_error_strerror) error_strerror;
    decltype(&::zip_error_fini) error_fini;
    decltype(&::zip_strerror) strerror;
    decltype(&::zip_get_num_entries) get_num_entries;
    decltype(&::zip_get_name) get_name;
    decltype(&::zip_file_get_external_attributes) file_get_external_attributes;
    decltype(&::zip_fopen_index) fopen_index;
    decltype(&::zip_fread) fread;
    decltype(&::zip_fclose) fclose;
};

// Opens libzip once (safely from any thread); the error names the Debian
// package to install when it is missing.
const Result<const ZipApi*>& load_zip();

}  // namespace pelunox::plugins::detail
