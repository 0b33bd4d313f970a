#pragma once
// Part names inside a package: resolving a reference found in one part to
// the name of another (refusing traversal and separators hidden in
// percent-encoding), and telling absolute URIs from relative references.

#include <optional>
#include <string>
#include <string_view>

#include "dedevi/error.hpp"

namespace pelunox::dedevi {

struct Target {
    std::string part;                     // no leading "/"
    std::optional<std::string> fragment;  // after the first "#", not decoded
};

namespace path {
// `base` is the part holding the reference ("" for the package root).
Expected<Target> resolve(std::string_view base, std::string_view reference);
}  // namespace path

namespace uri {
// A scheme of letters, digits, "+", "-", "." before the first ":"; a
// one-letter scheme followed by "/" or "\" is a drive path.
bool is_absolute_uri(std::string_view text);
}  // namespace uri

}  // namespace pelunox::dedevi
