#include "http/curl_api.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "loadable/library.hpp"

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

namespace {

using Clock = std::chrono::steady_clock;

// libcurl's state in this process. Made once and never destroyed: the
// thread that closes libcurl may still wait on it while the process exits.
struct Loader {
    std::mutex mu;
    std::condition_variable changed;
    CurlApi table{};
    std::optional<loadable::Library> library;  // while open
    std::optional<Error> failure;              // of the first attempt, kept
    size_t holds = 0;
    Clock::time_point unheld_since{};
    std::chrono::milliseconds release_delay{std::chrono::seconds(20)};
    bool closer_started = false;
    bool kept_for_good = false;  // a resolver thread may have been left running
};

Loader& loader()
{
    static Loader* const l = new Loader;
    return *l;
}

Result<void> open_curl(Loader& l)
{
    auto library = loadable::Library::system("the HTTP client", "libcurl.so.4");
    if (!library)
        return tl::unexpected(library.error());
    CurlApi& api = l.table;
    loadable::Binder bind(*library);
    bind(api.global_init, "curl_global_init");
    bind(api.global_cleanup, "curl_global_cleanup");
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
    if (!bind.result())
        return tl::unexpected(bind.result().error());
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return fail("the HTTP client cannot start: libcurl's global set-up failed");
    l.library = std::move(*library);
    return ok();
}

// Closes libcurl once nothing has held it for the delay; runs for the rest
// of the process. With no hold nothing of libcurl runs: every call into it
// is made by a holder, and a resolver thread is only ever left behind by a
// transfer that had no address yet, which keeps libcurl open for good.
void close_when_unheld(Loader& l)
{
    std::unique_lock lock(l.mu);
    for (;;) {
        if (!l.library || l.holds > 0 || l.kept_for_good) {
            l.changed.wait(lock);
            continue;
        }
        const auto due = l.unheld_since + l.release_delay;
        if (Clock::now() < due) {
            l.changed.wait_until(lock, due);
            continue;
        }
        l.table.global_cleanup();
        l.library->close();
        l.library.reset();
        l.table = CurlApi{};
    }
}

}  // namespace

Result<CurlHold> hold_curl()
{
    Loader& l = loader();
    std::lock_guard lock(l.mu);
    if (l.failure)
        return fail(*l.failure);
    if (!l.library) {
        if (auto opened = open_curl(l); !opened) {
            l.failure = opened.error();
            return fail(*l.failure);
        }
        if (!l.closer_started) {
            std::thread([&l] { close_when_unheld(l); }).detach();
            l.closer_started = true;
        }
    }
    ++l.holds;
    return CurlHold();
}

CurlHold::~CurlHold()
{
    if (!held_)
        return;
    Loader& l = loader();
    std::lock_guard lock(l.mu);
    if (--l.holds == 0) {
        l.unheld_since = Clock::now();
        l.changed.notify_all();
    }
}

CurlHold& CurlHold::operator=(CurlHold&& other) noexcept
{
    if (this != &other) {
        CurlHold gone(std::move(*this));
        held_ = other.held_;
        other.held_ = false;
    }
    return *this;
}

const CurlApi& curl() { return loader().table; }

bool curl_open()
{
    Loader& l = loader();
    std::lock_guard lock(l.mu);
    return l.library.has_value();
}

void set_curl_release_delay(std::chrono::milliseconds delay)
{
    Loader& l = loader();
    std::lock_guard lock(l.mu);
    l.release_delay = delay;
    l.changed.notify_all();
}

void remove_transfer(CURLM* multi, CURL* easy)
{
    // libcurl resolves a name before it has an address to connect to, and
    // joins its lookup thread when the lookup ends; without an address the
    // lookup may still be running, left behind (CURLOPT_QUICK_EXIT).
    char* address = nullptr;
    if (curl().easy_getinfo(easy, CURLINFO_PRIMARY_IP, &address) != CURLE_OK || !address || !*address) {
        Loader& l = loader();
        std::lock_guard lock(l.mu);
        l.kept_for_good = true;
    }
    curl().multi_remove_handle(multi, easy);
}

}  // namespace pelunox::http::detail
