#pragma once
// Reusing a fingerprint: filling its placeholders with this run's values
// (`render_request`), and performing the request from inside the app's own
// page with the page's cookies (`replay_in_page`).
//
// The page's session goes only to the app: a replay, which always carries
// the page's cookies, runs only for an http(s) URL of one of the app's
// origins (the app's own URL and its adapter's home and API hosts), and the
// "{auth}" marker is filled with the session token only for such a URL.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "secretary/network/fingerprint.hpp"
#include "skills/web_adapter.hpp"

namespace pelunox::secretary::network {

struct HttpRequest {
    std::string method;
    std::string url;
    Headers headers;
    std::optional<std::string> body;  // none for GET and HEAD and for a blank body
};

struct ReplayResponse {
    uint16_t status = 0;  // 0: the page's fetch itself failed
    std::string text;     // at most 262,144 UTF-16 units
};

// The request for these values, or none when they cannot fill it safely.
std::optional<HttpRequest> render_request(const NetworkFingerprint& fp, const Args& args);
// Fills "{name}" strings of a JSON value; false when one cannot be filled.
bool substitute_template_value(Json& value, const std::vector<std::string>& names, const Args& args);

// "scheme://host[:port]" of an http(s) URL, lower-cased, default port
// dropped; none for any other URL.
std::optional<std::string> url_origin(std::string_view url);
// The app's origins: its own URL's, then the adapter's allowed origins.
std::vector<std::string> app_origins(std::string_view app_url, const skills::WebAdapter* adapter);
bool in_origins(std::string_view url, const std::vector<std::string>& origins);
// Puts the token in place of "{auth}" in the header values; refused (and
// the request left as it was) when the URL is not one of the origins.
Result<void> fill_auth_marker(HttpRequest& request, std::string_view token, const std::vector<std::string>& origins);

// The page's fetch of the request: its status and text, or an error text.
// Refused without evaluating anything when the URL is not one of the
// origins.
Awaitable<Result<ReplayResponse>> replay_in_page(std::shared_ptr<CdpBackend> browser, HttpRequest request,
                                                 std::vector<std::string> origins);
// The script that replay_in_page evaluates.
Result<std::string> replay_script(const HttpRequest& request);

}  // namespace pelunox::secretary::network
