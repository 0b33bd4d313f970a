// The reach check reads the host and port of a URL itself, as a browser
// does; the HTTP engine then connects where libcurl reads them. Wherever
// libcurl takes an http or https URL to an IP address, the check must have
// read the same address and port (or refused the URL as invalid), or a
// spelling could lead the engine somewhere the check never looked at.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_input.hpp"
#include "http/curl_api.hpp"
#include "http/reach.hpp"

namespace http = pelunox::http;
namespace fuzz = pelunox::fuzz;

namespace {

struct CurlPeer {
    std::string scheme;
    std::string host;
    long port = 0;
};

// libcurl's reading of the URL, when it takes it.
std::optional<CurlPeer> curl_peer(const std::string& url)
{
    const auto& c = http::detail::curl();
    CURLU* h = c.url();
    if (!h)
        return std::nullopt;
    std::optional<CurlPeer> out;
    if (c.url_set(h, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (c.url_get(h, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            c.url_get(h, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            c.url_get(h, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
            out = CurlPeer{scheme, host, std::strtol(port, nullptr, 10)};
        c.free(scheme);
        c.free(host);
        c.free(port);
    }
    c.url_cleanup(h);
    return out;
}

bool same_address(const sockaddr_storage& ours, const std::string& curl_host)
{
    if (curl_host.size() > 2 && curl_host.front() == '[') {
        in6_addr theirs{};
        std::string inner = curl_host.substr(1, curl_host.size() - 2);
        if (auto zone = inner.find('%'); zone != std::string::npos)
            inner.resize(zone);
        if (inet_pton(AF_INET6, inner.c_str(), &theirs) != 1 || ours.ss_family != AF_INET6)
            return false;
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ours);
        return std::memcmp(&in6->sin6_addr, &theirs, sizeof theirs) == 0;
    }
    in_addr theirs{};
    if (inet_pton(AF_INET, curl_host.c_str(), &theirs) != 1 || ours.ss_family != AF_INET)
        return false;
    return reinterpret_cast<const sockaddr_in*>(&ours)->sin_addr.s_addr == theirs.s_addr;
}

bool names_an_address(const std::string& curl_host)
{
    in_addr v4{};
    return (curl_host.size() > 2 && curl_host.front() == '[') || inet_pton(AF_INET, curl_host.c_str(), &v4) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!http::detail::load_curl())
        return 0;
    std::string url = std::string(fuzz::Input(data, size).rest());
    bool invalid = false;
    std::optional<http::UrlPeer> ours = http::url_peer(url, invalid);
    std::optional<CurlPeer> theirs = curl_peer(url);
    if (!theirs || (theirs->scheme != "http" && theirs->scheme != "https"))
        return 0;
    if (invalid)
        return 0;  // refused: the engine is never asked
    fuzz::check(ours.has_value(), "an http URL libcurl takes is a network URL to the check");
    fuzz::check(static_cast<long>(ours->port) == theirs->port, "the check reads the port libcurl connects to");
    if (names_an_address(theirs->host)) {
        fuzz::check(ours->address.has_value(), "the check reads an address where libcurl does");
        fuzz::check(same_address(*ours->address, theirs->host), "the check reads the address libcurl connects to");
    }
    return 0;
}
