#pragma once
// Readable provider names from base URLs, with the host as the WHATWG URL
// Standard parses and serialises it (no base URL).

#include <optional>
#include <string>
#include <string_view>

namespace pelunox::stores::providers {

// The host of `text` parsed as a URL: a domain in ASCII lower case
// (international names in their ASCII form), an IPv4 address in dotted form,
// an IPv6 address in brackets, or the opaque host of a non-special scheme.
// The empty text for an empty host (file:///x). Nothing when the text is not
// a URL or the URL has no host.
std::optional<std::string> url_host(std::string_view text);

// The URL's host when it has a non-empty one; otherwise the text after the
// first "://", cut before "/", "?" or "#", after the last "@", trimmed.
// Nothing when that leaves nothing or the URL's host is empty.
std::optional<std::string> name_from_base_url(std::string_view base_url);

}  // namespace pelunox::stores::providers
