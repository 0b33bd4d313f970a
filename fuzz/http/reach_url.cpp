// The reach check reads the host and port of a URL as a browser does, and
// also as libcurl does, since the HTTP engine and programs built on it
// (git) connect where libcurl reads. Wherever libcurl takes an http or
// https URL to an IP address that the rule forbids, the check must refuse
// the URL, with private addresses allowed and without, or a spelling could
// lead a fetch somewhere the check never looked at. And the HTTP client
// hands libcurl the URL as the one URL reader serialises it: libcurl must
// read that serialisation to the very host and port the reader read, so
// that the reach check and the connection meet one peer.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "fuzz_input.hpp"
#include "http/curl_api.hpp"
#include "http/reach.hpp"
#include "url/url.hpp"

namespace http = pelunox::http;
namespace fuzz = pelunox::fuzz;

namespace {

// This process's "own API", so that its refusal is reached as well.
constexpr std::uint16_t kOwnPort = 8090;

// libcurl's host and port for the URL, when it takes it with a scheme of
// http or https: the host lower-cased, IPv6 without brackets or zone.
std::optional<std::pair<std::string, std::uint16_t>> curl_host_port(const std::string& url)
{
    const auto& c = http::detail::curl();
    CURLU* h = c.url();
    if (!h)
        return std::nullopt;
    std::optional<std::pair<std::string, std::uint16_t>> out;
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (c.url_set(h, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        c.url_get(h, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0) &&
        c.url_get(h, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        c.url_get(h, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        std::string name = host;
        if (name.size() > 2 && name.front() == '[') {
            name = name.substr(1, name.size() - 2);
            name = name.substr(0, name.find('%'));
        }
        for (char& ch : name)
            if (ch >= 'A' && ch <= 'Z')
                ch = static_cast<char>(ch - 'A' + 'a');
        out.emplace(name, static_cast<std::uint16_t>(std::strtoul(port, nullptr, 10)));
    }
    c.free(scheme);
    c.free(host);
    c.free(port);
    c.url_cleanup(h);
    return out;
}

// The address libcurl connects to for the URL, when it takes it as http or
// https with an IP address for its host.
std::optional<sockaddr_storage> curl_address(const std::string& url)
{
    auto read = curl_host_port(url);
    if (!read)
        return std::nullopt;
    sockaddr_storage ss{};
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (inet_pton(AF_INET, read->first.c_str(), &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
        in->sin_port = htons(read->second);
        return ss;
    }
    if (inet_pton(AF_INET6, read->first.c_str(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(read->second);
        return ss;
    }
    return std::nullopt;
}

// Two spellings of one host: equal as text, or the same IPv6 address.
bool same_host(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    in6_addr x{}, y{};
    return inet_pton(AF_INET6, a.c_str(), &x) == 1 && inet_pton(AF_INET6, b.c_str(), &y) == 1 &&
           std::memcmp(&x, &y, sizeof x) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Held for the whole run: the checks below call into libcurl directly.
    static const auto held = http::detail::hold_curl();
    if (!held)
        return 0;
    static http::OwnPort own(kOwnPort);
    std::string url = std::string(fuzz::Input(data, size).rest());
    if (auto read = pelunox::url::parse(url); read && (read->scheme == "http" || read->scheme == "https")) {
        if (auto engine = curl_host_port(read->href()))
            fuzz::check(same_host(engine->first, read->host_name()) && engine->second == read->effective_port(),
                        "libcurl reads the reader's serialisation to the reader's host and port");
    }
    auto address = curl_address(url);
    if (!address)
        return 0;
    const auto* a = reinterpret_cast<const sockaddr*>(&*address);
    for (bool private_allowed : {false, true}) {
        http::ModelReach reach{.private_addresses = private_allowed};
        if (http::connection_refusal(a, reach))
            fuzz::check(http::url_refusal(url, reach).has_value(),
                        "a URL libcurl takes to a forbidden address is refused");
    }
    return 0;
}
