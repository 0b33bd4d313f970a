/*
 * Resolves the libzip functions at run time and keeps the outcome for the life of the process.
 * load_zip runs open_zip on its first call, and later calls return the same stored result, so a
 * failed load is remembered too and is not tried again.
 */
#include "plugins/zip_api.hpp"

#include "loadable/library.hpp"

namespace pelunox::plugins::detail {

namespace {

Result<const ZipApi*> open_zip()
{
    static const auto library = loadable::Library::system("the ZIP reader", "libzip.so.4");
    if (!library)
        return tl::unexpected(library.error());
    // The library is loaded once for the process; its table is filled once.
    static ZipApi api{};
    loadable::Binder bind(*library);
    bind(api.open_archive, "zip_open");
    bind(api.discard, "zip_discard");
    bind(api.error_init_with_code, "zip_error_init_with_code");
    bind(api.error_strerror, "zip_error_strerror");
    bind(api.error_fini, "zip_error_fini");
    bind(api.strerror, "zip_strerror");
    bind(api.get_num_entries, "zip_get_num_entries");
    bind(api.get_name, "zip_get_name");
    bind(api.file_get_external_attributes, "zip_file_get_external_attributes");
    bind(api.fopen_index, "zip_fopen_index");
    bind(api.fread, "zip_fread");
    bind(api.fclose, "zip_fclose");
    if (!bind.result())
        return tl::unexpected(bind.result().error());
    // The table is static, so the pointer stays valid after this function returns.
    return &api;
}

}  // namespace

const Result<const ZipApi*>& load_zip()
{
    static const Result<const ZipApi*> loaded = open_zip();
    return loaded;
}

}  // namespace pelunox::plugins::detail
