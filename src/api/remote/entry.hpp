#pragma once
// What the webhook forwarding and the event socket share: the checks on a
// share's entry ids and the text that stands for a URL in log lines.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace pelunox::api::remote {

// The share's entry id under `key` when it is a text; nothing otherwise.
std::optional<std::string> entry_text(const Json& share, std::string_view key);

// An entry id joins a URL as one path segment: letters, digits, "_" and
// "-" only, at least one.
bool is_entry_id(std::string_view id);

// The share's "api_secret" when it is a non-empty text.
std::optional<std::string> entry_secret(const Json& share);

// The text with every occurrence of `url` replaced by the URL without its
// query, so that no secret or query reaches a log line or an answer.
std::string without_query(std::string text, const std::string& url);

}  // namespace pelunox::api::remote
