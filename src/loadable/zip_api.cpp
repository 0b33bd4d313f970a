/*
 * Binds the libzip functions of the `ZipApi` table by name, through the shared one-time opener, so
 * callers reach libzip through pointers and get an error instead of a table when the opening or
 * binding failed. The table starts zeroed, so a field added to `ZipApi` stays null until it gets
 * its own `bind` line here.
 */
#include "loadable/zip_api.hpp"

#include "loadable/once.hpp"

namespace pelunox::loadable {

const Result<const ZipApi*>& load_zip()
{
    // The lambda runs on the first call only; later calls return a reference to the same stored
    // outcome, valid until the process ends.
    return once<ZipApi>("the ZIP reader", "libzip.so.4", {}, [](Binder& bind, ZipApi& api) {
        bind(api.discard, "zip_discard");
        bind(api.error_clear, "zip_error_clear");
        bind(api.error_code_zip, "zip_error_code_zip");
        bind(api.error_fini, "zip_error_fini");
        bind(api.error_init, "zip_error_init");
        bind(api.error_init_with_code, "zip_error_init_with_code");
        bind(api.error_strerror, "zip_error_strerror");
        bind(api.fclose, "zip_fclose");
        bind(api.file_get_error, "zip_file_get_error");
        bind(api.file_get_external_attributes, "zip_file_get_external_attributes");
        bind(api.fopen_index, "zip_fopen_index");
        bind(api.fread, "zip_fread");
        bind(api.get_error, "zip_get_error");
        bind(api.get_name, "zip_get_name");
        bind(api.get_num_entries, "zip_get_num_entries");
        bind(api.name_locate, "zip_name_locate");
        bind(api.open_archive, "zip_open");
        bind(api.open_from_source, "zip_open_from_source");
        bind(api.source_buffer_create, "zip_source_buffer_create");
        bind(api.source_free, "zip_source_free");
        bind(api.stat_index, "zip_stat_index");
        bind(api.stat_init, "zip_stat_init");
        bind(api.strerror, "zip_strerror");
    });
}

}  // namespace pelunox::loadable
