#include "browser-automation/src/cdp/discovery.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/blocking.hpp"
#include "core/json/json.hpp"
#include "loadable/library.hpp"
#include "url/url.hpp"

namespace pelunox::browser_automation::cdp {

namespace {

// The few libcurl functions discovery needs; libcurl is opened the first
// time a browser is looked for, never when the program starts.
struct DiscoveryCurl {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
};

Result<const DiscoveryCurl*> open_discovery_curl()
{
    static const auto library = loadable::Library::system("the DevTools endpoint discovery", "libcurl.so.4");
    if (!library)
        return tl::unexpected(library.error());
    static DiscoveryCurl api{};
    Result<void> bound;
    auto bind = [&]<typename F>(F& slot, const char* name) {
        if (!bound)
            return;
        auto address = library->symbol(name);
        if (!address)
            bound = tl::unexpected(address.error());
        else
            slot = reinterpret_cast<F>(*address);
    };
    bind(api.global_init, "curl_global_init");
    bind(api.easy_init, "curl_easy_init");
    bind(api.easy_cleanup, "curl_easy_cleanup");
    bind(api.easy_setopt, "curl_easy_setopt");
    bind(api.easy_perform, "curl_easy_perform");
    bind(api.easy_getinfo, "curl_easy_getinfo");
    bind(api.easy_strerror, "curl_easy_strerror");
    bind(api.slist_append, "curl_slist_append");
    bind(api.slist_free_all, "curl_slist_free_all");
    if (!bound)
        return tl::unexpected(bound.error());
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return fail("libcurl's global set-up failed");
    return &api;
}

const Result<const DiscoveryCurl*>& discovery_curl()
{
    static const Result<const DiscoveryCurl*> loaded = open_discovery_curl();
    return loaded;
}

std::string_view reason_phrase(long status)
{
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 418: return "I'm a teapot";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "<unknown status code>";
    }
}

struct Exchange {
    std::string body;
    bool headers_done = false;
};

size_t discovery_on_body(char* data, size_t size, size_t count, void* user)
{
    static_cast<Exchange*>(user)->body.append(data, size * count);
    return size * count;
}

size_t discovery_on_header(char* data, size_t size, size_t count, void* user)
{
    std::string_view line(data, size * count);
    if (line == "\r\n" || line == "\n")
        static_cast<Exchange*>(user)->headers_done = true;
    return size * count;
}

CdpError discovery_error(std::string detail)
{
    return CdpError{CdpError::WebSocket{std::move(detail)}};
}

}  // namespace

std::string discovery_user_agent()
{
    return "pelunox-browser/0.1";
}

std::string discovery_url(std::string_view address)
{
    std::string url(address);
    if (url.ends_with('/'))
        return url + "json/version";
    if (url.find("/json") != std::string::npos)
        return url;
    return url + "/json/version";
}

tl::expected<std::string, CdpError> resolve_debugger_url_blocking(std::string_view address)
{
    const std::string url = discovery_url(address);
    const auto& curl = discovery_curl();
    if (!curl)
        return tl::unexpected(discovery_error("loopback http client: " + curl.error().message()));
    const DiscoveryCurl& api = **curl;

    CURL* handle = api.easy_init();
    if (!handle)
        return tl::unexpected(discovery_error("loopback http client: no handle"));
    Exchange exchange;
    std::string agent = "User-Agent: " + discovery_user_agent();
    curl_slist* headers = api.slist_append(nullptr, agent.c_str());
    api.easy_setopt(handle, CURLOPT_URL, url.c_str());
    api.easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    api.easy_setopt(handle, CURLOPT_PROXY, "");
    api.easy_setopt(handle, CURLOPT_NOPROXY, "*");
    api.easy_setopt(handle, CURLOPT_TIMEOUT_MS, 3000L);
    api.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(handle, CURLOPT_WRITEFUNCTION, discovery_on_body);
    api.easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    api.easy_setopt(handle, CURLOPT_HEADERFUNCTION, discovery_on_header);
    api.easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    CURLcode code = api.easy_perform(handle);
    long status = 0;
    api.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    std::string curl_text = api.easy_strerror(code);
    api.easy_cleanup(handle);
    api.slist_free_all(headers);

    if (!exchange.headers_done)
        return tl::unexpected(discovery_error(fmt::format("failed to fetch {}: {}", url, curl_text)));
    if (status < 200 || status > 299)
        return tl::unexpected(
            discovery_error(fmt::format("GET {} returned HTTP {} {}", url, status, reason_phrase(status))));
    if (code != CURLE_OK)
        return tl::unexpected(discovery_error(fmt::format("bad json from {}: {}", url, curl_text)));
    auto parsed = parse_json(exchange.body);
    if (!parsed)
        return tl::unexpected(discovery_error(fmt::format("bad json from {}: {}", url, parsed.error().message())));
    if (parsed->is_object()) {
        auto it = parsed->find("webSocketDebuggerUrl");
        if (it != parsed->end() && it->is_string())
            return it->get<std::string>();
    }
    return tl::unexpected(discovery_error("no webSocketDebuggerUrl in " + url));
}

boost::asio::awaitable<tl::expected<std::string, CdpError>> resolve_debugger_url(std::string address)
{
    auto ask = [address = std::move(address)] { return resolve_debugger_url_blocking(address); };
    co_return co_await run_blocking(std::move(ask));
}

bool is_loopback_ws_url(std::string_view text, uint16_t port)
{
    auto u = url::parse(text);
    if (!u || u->scheme != "ws" || !u->user.empty() || !u->password.empty() || u->effective_port() != port)
        return false;
    return u->host == "127.0.0.1" || u->host == "localhost" || u->host == "[::1]";
}

tl::expected<std::string, CdpError> resolve_loopback_debugger_url(uint16_t port)
{
    const std::string address = fmt::format("http://127.0.0.1:{}", port);
    auto url = resolve_debugger_url_blocking(address);
    if (!url)
        return url;
    if (!is_loopback_ws_url(*url, port))
        return tl::unexpected(discovery_error("no webSocketDebuggerUrl in " + discovery_url(address)));
    return url;
}

bool loopback_port_listening(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int err = errno;
    ::close(fd);
    return rc == 0 || err != ECONNREFUSED;
}

}  // namespace pelunox::browser_automation::cdp
