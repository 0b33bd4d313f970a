#pragma once
// The model of a terminal run: the first enabled model of the first
// provider (in the provider store's order) that has one, with that
// provider's key and base URL; command-line flags may replace each field.

#include <optional>
#include <string>

#include "cli/handle.hpp"

namespace pelunox::cli {

struct ModelConfig {
    std::string model;
    std::string provider;
    std::optional<std::string> api_key;
    std::optional<std::string> api_base;

    static ModelConfig resolve(const CliHandle& app);
    bool operator==(const ModelConfig&) const = default;
};

}  // namespace pelunox::cli
