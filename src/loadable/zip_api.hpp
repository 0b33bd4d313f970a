#pragma once
// libzip, opened the first time a ZIP archive or package is read rather than
// when the program starts: libzip brings OpenSSL's libcrypto and libbz2 with
// it, whose loading would otherwise delay every start of every role, though
// only a document package or a plugin archive needs it.

#include <zip.h>

#include "core/error.hpp"

namespace pelunox::loadable {

// The libzip functions our readers call, named without their "zip_" prefix
// (zip_open is open_archive) and typed as libzip declares them.
struct ZipApi {
    decltype(&::zip_discard) discard;
    decltype(&::zip_error_clear) error_clear;
    decltype(&::zip_error_code_zip) error_code_zip;
    decltype(&::zip_error_fini) error_fini;
    decltype(&::zip_error_init) error_init;
    decltype(&::zip_error_init_with_code) error_init_with_code;
    decltype(&::zip_error_strerror) error_strerror;
    decltype(&::zip_fclose) fclose;
    decltype(&::zip_file_get_error) file_get_error;
    decltype(&::zip_file_get_external_attributes) file_get_external_attributes;
    decltype(&::zip_fopen_index) fopen_index;
    decltype(&::zip_fread) fread;
    decltype(&::zip_get_error) get_error;
    decltype(&::zip_get_name) get_name;
    decltype(&::zip_get_num_entries) get_num_entries;
    decltype(&::zip_name_locate) name_locate;
    decltype(&::zip_open) open_archive;
    decltype(&::zip_open_from_source) open_from_source;
    decltype(&::zip_source_buffer_create) source_buffer_create;
    decltype(&::zip_source_free) source_free;
    decltype(&::zip_stat_index) stat_index;
    decltype(&::zip_stat_init) stat_init;
    decltype(&::zip_strerror) strerror;
};

// Opens libzip once (safely from any thread); the error names the Debian
// package to install when it is missing.
const Result<const ZipApi*>& load_zip();

}  // namespace pelunox::loadable
