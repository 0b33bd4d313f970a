#include "http/curl_api.hpp"

#include "loadable/once.hpp"

// libcurl's TLS is OpenSSL's; GnuTLS comes along only as a library that
// libcurl's RTMP and LDAP libraries link, and this program's transfers speak
// HTTP and HTTPS alone. GnuTLS sets itself up as it is loaded (its random
// generator, its tables, its system settings: about a megabyte of pages
// touched, and the time of it, at the first request) unless the program
// defines this function answering 1, as its header's GNUTLS_SKIP_GLOBAL_INIT
// does; the executable exports it. Every library that uses GnuTLS calls
// gnutls_global_init itself before it does (RTMP's, LDAP's, GLib's TLS
// module and FFmpeg's all do), and that still sets it up then.
extern "C" __attribute__((visibility("default"), used)) int _gnutls_global_init_skip() { return 1; }

namespace pelunox::http::detail {

const Result<const CurlApi*>& load_curl()
{
    // Opened and set up once, safely from any thread.
    return loadable::once<CurlApi>([](CurlApi& api) -> Result<void> {
        TRY(loadable::bind_library("the HTTP client", "libcurl.so.4", {}, [&](loadable::Binder& bind) {
            bind(api.global_init, "curl_global_init");
            bind(api.easy_init, "curl_easy_init");
            bind(api.easy_reset, "curl_easy_reset");
            bind(api.easy_cleanup, "curl_easy_cleanup");
            bind(api.easy_setopt, "curl_easy_setopt");
            bind(api.easy_getinfo, "curl_easy_getinfo");
            bind(api.easy_pause, "curl_easy_pause");
            bind(api.easy_strerror, "curl_easy_strerror");
            bind(api.multi_init, "curl_multi_init");
            bind(api.multi_cleanup, "curl_multi_cleanup");
            bind(api.multi_setopt, "curl_multi_setopt");
            bind(api.multi_add_handle, "curl_multi_add_handle");
            bind(api.multi_remove_handle, "curl_multi_remove_handle");
            bind(api.multi_socket_action, "curl_multi_socket_action");
            bind(api.multi_info_read, "curl_multi_info_read");
            bind(api.multi_perform, "curl_multi_perform");
            bind(api.multi_poll, "curl_multi_poll");
            bind(api.multi_wakeup, "curl_multi_wakeup");
            bind(api.multi_strerror, "curl_multi_strerror");
            bind(api.slist_append, "curl_slist_append");
            bind(api.slist_free_all, "curl_slist_free_all");
            bind(api.mime_init, "curl_mime_init");
            bind(api.mime_addpart, "curl_mime_addpart");
            bind(api.mime_name, "curl_mime_name");
            bind(api.mime_data, "curl_mime_data");
            bind(api.mime_filename, "curl_mime_filename");
            bind(api.mime_type, "curl_mime_type");
            bind(api.mime_free, "curl_mime_free");
            bind(api.url, "curl_url");
            bind(api.url_set, "curl_url_set");
            bind(api.url_get, "curl_url_get");
            bind(api.url_cleanup, "curl_url_cleanup");
            bind(api.free, "curl_free");
        }));
        if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            return fail("the HTTP client cannot start: libcurl's global set-up failed");
        return ok();
    });
}

}  // namespace pelunox::http::detail
