#pragma once
// Internal to the http module: libcurl, opened the first time an HTTP client
// is made rather than when the program starts. libcurl brings some thirty
// libraries with it (TLS, Kerberos, LDAP, SASL...) whose loading and set-up
// would otherwise delay every start, also of roles that never make a request.
//
// Whoever calls into libcurl holds it (`hold_curl`) for as long as any of
// its objects lives: a client's multi handle, a transfer, a kept connection.
// Once nothing has held it for a while (20 s) it is closed again, its
// libraries with it, and the next hold opens it anew (about 3 ms). Opened
// and set up it keeps some 4 MB resident (its code and relocated tables),
// which a manager that talks to a model now and then would otherwise carry
// through every quiet hour. OpenSSL and p11-kit pin themselves and stay.
//
// A transfer never waits for its name to resolve past its end: libcurl
// resolves on a thread of its own, and a name server that never answers
// would hold a cancelled or timed-out transfer (and the loop thread that
// ends it) for as long as the system's resolver waits, 10 s and more. Each
// transfer asks libcurl to leave such a thread behind instead; the thread
// still runs libcurl's code until its lookup gives up, so once one may be
// left libcurl stays open for the rest of the process.

#include <chrono>

#include <curl/curl.h>

#include "core/error.hpp"

namespace pelunox::http::detail {

// The libcurl functions this module calls, named without their "curl_"
// prefix and typed as libcurl declares them.
struct CurlApi {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_global_cleanup) global_cleanup;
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

// Keeps libcurl open and set up while it lives. Moved from, it holds
// nothing.
class CurlHold {
public:
    CurlHold(CurlHold&& other) noexcept : held_(other.held_) { other.held_ = false; }
    CurlHold& operator=(CurlHold&& other) noexcept;
    CurlHold(const CurlHold&) = delete;
    CurlHold& operator=(const CurlHold&) = delete;
    ~CurlHold();

private:
    friend Result<CurlHold> hold_curl();
    CurlHold() : held_(true) {}
    bool held_ = false;
};

// Opens libcurl and runs its global set-up when it is not open, and holds
// it; or the error of the first attempt, which is not made again ("... the
// system library libcurl.so.4 is missing; install the Debian package
// libcurl4 ...").
Result<CurlHold> hold_curl();

// The table; only while the caller holds libcurl (every transfer does: a
// client refuses requests when libcurl is missing).
const CurlApi& curl();

// Whether libcurl is open now (held, or not yet let go).
bool curl_open();

// How long libcurl stays open once nothing holds it; for tests.
void set_curl_release_delay(std::chrono::milliseconds delay);

// Takes `easy` out of `multi`; when the transfer had not yet reached an
// address, its name lookup may still be running on a thread left behind,
// and libcurl is kept open for good.
void remove_transfer(CURLM* multi, CURL* easy);

}  // namespace pelunox::http::detail
