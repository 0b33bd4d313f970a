#pragma once
// The learned, replayable form of the HTTP call behind an app action. It is
// distilled from a capture of the page while the action ran with known
// argument values: the call that carried them becomes a template whose
// placeholders ("{name}") stand for the arguments. Only whole values are
// templated (a path segment, a query or form value, a JSON string), never
// the scheme or the host, so that short values such as "me" cannot bend
// "/messages" or the API's host. Credential headers never enter a
// fingerprint: "Authorization" keeps only the marker "{auth}" (filled with
// the app's session token at replay) and the other session headers are
// dropped.
//
// A skill adapter's ApiTemplate has the same seven fields and goes through
// the same rendering and matching.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "secretary/network/capture.hpp"
#include "skills/web_adapter.hpp"

namespace pelunox::secretary::network {

// (name, value) pairs; names compared byte for byte.
using Args = std::vector<std::pair<std::string, std::string>>;

// The marker that stands for the app's session token in a header value.
inline constexpr std::string_view kAuthMarker = "{auth}";

struct NetworkFingerprint {
    std::string method;
    std::string url_template;
    Headers request_headers;
    std::string body_template;
    uint16_t expected_status = 0;  // 0 accepts any answer but 0
    std::vector<std::string> response_shape;
    std::vector<std::string> arg_placeholders;

    bool operator==(const NetworkFingerprint&) const = default;
};

// "{name}".
std::string placeholder(std::string_view name);

// All seven keys, in the order above.
Json fingerprint_to_json(const NetworkFingerprint& fp);
// Fails when a key is missing, repeated or of the wrong type; other keys
// are skipped.
Result<NetworkFingerprint> fingerprint_from_json(const Json& value);
// An optional fingerprint as stored (null reads as none). `text` is the
// stored JSON text so that a repeated key is seen.
Result<std::optional<NetworkFingerprint>> fingerprint_from_text(std::string_view text);

NetworkFingerprint fingerprint_of(const skills::ApiTemplate& api);

// The fingerprint of the call that carried the arguments' values, or none.
std::optional<NetworkFingerprint> distill_fingerprint(const std::vector<NetworkRecord>& records, const Args& args);
// Whether a replayed call's answer looks like the learned one.
bool fingerprint_matches(const NetworkFingerprint& fp, uint16_t status, std::string_view text);
// At most 12 lines "  METHOD URL → STATUS" of the successful API calls,
// each URL without its query string and fragment.
std::string summarize_network(const std::vector<NetworkRecord>& records);
// Replaces string values equal to an argument's value (2+ bytes) by its
// placeholder, adding the names to `found`.
void substitute_in_value(Json& value, const Args& args, std::vector<std::string>& found);

// Whether a header may be kept in a fingerprint as captured: not a header
// the browser sets itself, and not a credential.
bool is_credential_header(std::string_view name);

}  // namespace pelunox::secretary::network
