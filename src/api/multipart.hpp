#pragma once
// Reading multipart/form-data request bodies (held whole in memory).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace pelunox::api {

struct FormField {
    std::optional<std::string> name;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
    std::string data;
};

// The boundary of a "multipart/form-data; boundary=..." content type.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// The parts in the order they arrive.
Result<std::vector<FormField>> parse_multipart(std::string_view body, std::string_view boundary);

}  // namespace pelunox::api
