#pragma once
// Media types ("Content-Type" values) read as HTTP writes them:
// `type "/" subtype *( OWS ";" OWS name "=" value )`, the type, subtype and
// parameter names in lower case, a value either a token or a quoted string
// (its backslash escapes undone). Every reader of a content type goes
// through here.
//
//   auto m = parse_media_type("Multipart/Form-Data; boundary=\"a b\"");
//   m->essence() == "multipart/form-data", *m->parameter("boundary") == "a b"
//   is_json_media_type("application/problem+json; charset=utf-8") == true

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelunox {

struct MediaType {
    std::string type;
    std::string subtype;
    std::vector<std::pair<std::string, std::string>> parameters;

    std::string essence() const { return type + "/" + subtype; }
    // The first parameter of that name (ASCII case ignored).
    std::optional<std::string> parameter(std::string_view name) const;
};

// Nothing when the type or the subtype is missing or not a token, or a
// control character stands anywhere; a parameter that cannot be read (no
// "=", an unclosed quote) is left out, as browsers do, and the rest kept.
std::optional<MediaType> parse_media_type(std::string_view text);

// A JSON media type: application/json, text/json, or any subtype that ends
// in "+json" (application/problem+json, application/vnd.api+json).
bool is_json_media_type(const MediaType& type);
bool is_json_media_type(std::string_view text);

}  // namespace pelunox
