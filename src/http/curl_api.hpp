#pragma once
// Internal to the http module: libcurl, opened the first time an HTTP client
// is made rather than when the program starts. libcurl brings some thirty
// libraries with it (TLS, Kerberos, LDAP, SASL...) whose loading and set-up
// would otherwise delay every start, also of roles that never make a request.

#include <curl/curl.h>

#include "core/error.hpp"

namespace pelunox::http::detail {

// The libcurl functions this module calls, named without their "curl_"
// prefix and typed as libcurl declares them.
struct CurlApi {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_reset) easy_reset;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_pause) easy_pause;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_setopt) multi_setopt;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_socket_action) multi_socket_action;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_wakeup) multi_wakeup;
    decltype(&::curl_multi_strerror) multi_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_mime_init) mime_init;
    decltype(&::curl_mime_addpart) mime_addpart;
    decltype(&::curl_mime_name) mime_name;
    decltype(&::curl_mime_data) mime_data;
    decltype(&::curl_mime_filename) mime_filename;
    decltype(&::curl_mime_type) mime_type;
    decltype(&::curl_mime_free) mime_free;
    decltype(&::curl_url) url;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_free) free;
};

// Opens libcurl and runs its global set-up once per process; later calls
// answer the same table, or the same error when it could not be loaded
// ("... the system library libcurl.so.4 is missing; install the Debian
// package libcurl4 ...").
const Result<const CurlApi*>& load_curl();

// The table; only for code that runs after `load_curl` succeeded (every
// transfer does: a client refuses requests when libcurl is missing).
inline const CurlApi& curl() { return **load_curl(); }

}  // namespace pelunox::http::detail
