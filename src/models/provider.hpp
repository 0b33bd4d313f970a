#pragma once
// An LLM provider (one endpoint: base URL, key, models) and its models.
// Their JSON form is the providers file's record form and the form handed to
// the user interface; keys are held in the clear in memory (the provider
// store protects them on disk). `to_masked_json` is the outward form for
// clients that must not see the keys.
//
// Reading is strict: unknown members are ignored, null means absent for an
// optional member and refuses the record for any other, a wrong JSON type
// refuses the record, a missing `id` or `name` refuses it, every other
// missing member takes its default.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::models {

struct Model {
    std::string id;
    std::string name;
    std::optional<bool> supports_thinking;
    std::optional<std::string> reasoning_effort;
    std::optional<std::vector<std::string>> supported_efforts;  // kept in effort order
    std::optional<std::string> effort_format;
    std::optional<std::string> tier;
    bool is_default = false;  // written only when true
    std::optional<bool> supports_image;
    std::optional<bool> supports_audio;
    std::optional<bool> supports_video;
    bool enabled = true;
    std::vector<std::string> tools;

    // A new model whose three modality flags come from the hint of its id;
    // enabled, not default, no tools, other optional members absent.
    static Model hinted(std::string id, std::string name);

    static Result<Model> from_json(const Json& v);
    Json to_json() const;
    bool operator==(const Model&) const = default;
};

struct Provider {
    std::string id;
    std::string name;
    std::string base_url;
    std::string api_key;
    std::vector<Model> models;
    std::string tools_base_url;
    std::string tools_key;

    static Result<Provider> from_json(const Json& v);
    Json to_json() const;
    // to_json with the two keys masked ("" when empty, else "****" followed by
    // the last four characters of a key of at least 12 characters) and the
    // members "has_api_key" and "has_tools_key" added.
    Json to_masked_json() const;
    bool operator==(const Provider&) const = default;
};

struct ModalityHint {
    bool image = false;
    bool audio = false;
    bool video = false;
    bool operator==(const ModalityHint&) const = default;
};

// Guesses the input modalities of a model from its id (lower-cased).
ModalityHint model_modality_hint(std::string_view model_id);

// A key as the masked outward form shows it.
std::string mask_key(std::string_view key);

}  // namespace pelunox::models
