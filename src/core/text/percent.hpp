#pragma once
// Percent-encoding of URLs, and which rule a caller needs:
//
// - A path segment or a query value read as written: `percent_decode`.
//   "%XX" (two hex digits, either case) gives its byte, "+" stays a "+", and
//   a "%" not followed by two hex digits stands for itself. A "%2F" gives a
//   "/" inside the piece: split the path at its "/" first, then decode each
//   segment, and refuse a decoded "/" where a segment names a file.
// - A segment that must be text (a route parameter, a file name):
//   `percent_decode_utf8`, nothing when the decoded bytes are not UTF-8.
// - A query string or a form body (application/x-www-form-urlencoded):
//   `form_decode`, where "+" is a space; `parse_form` splits one into its
//   decoded pairs and `form_value` finds one name's value, `query_of` cuts
//   the query out of a URL or a request target.
//
// `percent_encode` writes "%XX" with upper-case hex for every byte outside
// the set's own: `component` (RFC 3986's unreserved bytes only) for a value
// put into a path segment, a query or a form; `path` and `c0` are the URL
// Standard's path and C0 control sets, for a whole path that keeps its "/";
// `passed_on` for a received query sent on with its escapes as they came.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelunox {

std::string percent_decode(std::string_view text);
std::optional<std::string> percent_decode_utf8(std::string_view text);
std::string form_decode(std::string_view text);

// The pairs of an application/x-www-form-urlencoded text, names and values
// form-decoded, in their order; a piece without "=" has an empty value, an
// empty piece ("a=1&&b=2") none.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query);
// The value of the first pair named `name` (compared after decoding).
std::optional<std::string> form_value(std::string_view query, std::string_view name);
// What follows the first "?" of a URL or request target, up to its "#";
// empty when there is no "?".
std::string_view query_of(std::string_view target);

enum class PercentSet {
    component,  // all but letters, digits, "-", ".", "_", "~"
    path,       // C0 controls, bytes past 0x7E, space, '"', "#", "<", ">", "?", "`", "{", "}"
    c0,         // C0 controls and bytes past 0x7E
    passed_on,  // C0 controls, bytes past 0x7E, space and "#"
};

std::string percent_encode(std::string_view text, PercentSet set = PercentSet::component);

}  // namespace pelunox
