#pragma once
// The configured LLM providers and their models, in "providers.json" (a
// record map from provider id to provider) in the store's folder.
//
// On disk a non-empty api_key or tools_key is held in protected form; in
// memory and in every copy the store hands out it is the key itself. A key
// that cannot be unprotected here reads as empty and is written back byte
// for byte until it is replaced.
//
// The file is shared by every process that builds an application state:
// each change takes the file's lock, re-reads the file, applies itself to
// what it read and writes, so changes made by another process are kept. A
// write that fails is returned as an error and leaves the store as the file
// holds it. The store has no lock of its own: the application state keeps it
// behind one.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "models/provider.hpp"

namespace pelunox::stores {

// One provider as the store holds it: the record with its keys in the clear,
// and the protected texts of its keys as the file holds them.
struct StoredProvider {
    models::Provider provider;
    std::string api_key_file;    // empty when there is no key or it is not protected yet
    std::string tools_key_file;  // likewise
    std::string unreadable_reason;

    // A key field that could not be unprotected: empty in the clear, kept as stored.
    bool api_key_unreadable() const { return provider.api_key.empty() && !api_key_file.empty(); }
    bool tools_key_unreadable() const { return provider.tools_key.empty() && !tools_key_file.empty(); }

    static Result<StoredProvider> from_json(const Json& v);
    // The file form; the keys must have been protected first.
    Json to_json() const;
};

// A provider patch: (member name, JSON value) pairs applied in order.
using ProviderPatch = std::vector<std::pair<std::string, Json>>;

class ProviderStore {
public:
    // Loads `dir`/providers.json (default: ~/.pelunox/data), merges providers
    // that share a base URL, names unnamed ones after their base URL, and
    // writes the file only when that changed something. Never fails.
    explicit ProviderStore(std::optional<std::filesystem::path> dir = std::nullopt);

    std::optional<models::Provider> get_provider(std::string_view id) const;
    std::vector<models::Provider> list_providers() const;
    // The first enabled default model (providers by id, models in order), else
    // the first enabled model.
    std::optional<std::pair<models::Provider, models::Model>> default_model() const;

    Result<models::Provider> create_provider(std::string_view name, std::string_view base_url,
                                             std::string_view api_key);
    Result<std::optional<models::Provider>> update_provider(std::string_view id, const ProviderPatch& patch);
    Result<void> delete_provider(std::string_view id);

    // Model operations: nothing for an unknown provider; the provider copy
    // otherwise (unchanged when the model is unknown or already so).
    Result<std::optional<models::Provider>> add_model(std::string_view provider_id, std::string_view model_id,
                                                      std::string_view name);
    Result<std::optional<models::Provider>> remove_model(std::string_view provider_id, std::string_view model_id);
    Result<std::optional<models::Provider>> prune_models(std::string_view provider_id,
                                                         const std::vector<std::string>& keep);
    Result<std::optional<models::Provider>> set_model_name(std::string_view provider_id, std::string_view model_id,
                                                           std::string_view name);
    Result<std::optional<models::Provider>> set_model_tier(std::string_view provider_id, std::string_view model_id,
                                                           std::string_view tier);
    Result<std::optional<models::Provider>> set_model_tools(std::string_view provider_id, std::string_view model_id,
                                                            const std::vector<std::string>& tools);
    Result<std::optional<models::Provider>> set_model_enabled(std::string_view provider_id,
                                                              std::string_view model_id, bool enabled);
    Result<std::optional<models::Provider>> set_model_thinking(std::string_view provider_id,
                                                               std::string_view model_id, bool thinking);
    Result<std::optional<models::Provider>> set_model_image_support(std::string_view provider_id,
                                                                    std::string_view model_id, bool image);
    Result<std::optional<models::Provider>> set_model_modalities(std::string_view provider_id,
                                                                 std::string_view model_id, bool image,
                                                                 bool audio, bool video);
    Result<std::optional<models::Provider>> set_model_effort_format(std::string_view provider_id,
                                                                    std::string_view model_id,
                                                                    std::string_view format);
    Result<std::optional<models::Provider>> set_model_reasoning_effort(std::string_view provider_id,
                                                                       std::string_view model_id,
                                                                       std::string_view effort);
    Result<std::optional<models::Provider>> set_model_supported_efforts(std::string_view provider_id,
                                                                        std::string_view model_id,
                                                                        const std::vector<std::string>& efforts);

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path file() const { return dir_ / "providers.json"; }

private:
    using Map = std::map<std::string, StoredProvider>;

    // Under the file's lock: re-reads, applies `change` (which says whether it
    // changed anything), protects new keys and writes when changed.
    Result<void> update(const std::function<Result<bool>(Map&)>& change);
    // Applies `change` to the models of one provider.
    Result<std::optional<models::Provider>> change_models(
        std::string_view provider_id, const std::function<bool(std::vector<models::Model>&)>& change);
    // Applies `change` to the first model with the id, when there is one.
    Result<std::optional<models::Provider>> change_model(std::string_view provider_id,
                                                         std::string_view model_id,
                                                         const std::function<bool(models::Model&)>& change);

    std::filesystem::path dir_;
    Map map_;
};

namespace providers {

// The base URL without surrounding white space and trailing slashes.
std::string normalize_base_url(std::string_view base_url);

}  // namespace providers

}  // namespace pelunox::stores
