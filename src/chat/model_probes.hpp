#pragma once
// Capability probes of model entries, and the two lookups other code asks
// about models without calling them.
//
// The probes learn from an OpenAI-compatible Chat Completions endpoint
// whether a model takes image input and which reasoning-effort values it
// accepts, with one-token test requests (20 s each), and write what they
// learn into the provider store. Both return at once and leave the work to a
// detached task on the given executor; nothing is reported to the caller.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat/runtime.hpp"
#include "core/awaitable.hpp"
#include "core/locked.hpp"
#include "llm/endpoint.hpp"
#include "models/provider.hpp"
#include "stores/forward.hpp"

namespace pelunox::http {
class Client;
}

namespace pelunox::chat {

// A one-pixel PNG as a data URL, sent with the image probe.
inline constexpr std::string_view kProbeImage =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

// Time limit of one probe request, from connecting to the end of the body.
inline constexpr std::chrono::seconds kProbeTimeout{20};

// How strongly a model reasons, from its id: 2 for reasoning models, 1 for
// models that think first, 0 for the rest.
unsigned model_thinking_hint(std::string_view model_id);

// Whether the stored entry of the model says it takes images (false when
// unknown). Searches the named provider first, then every provider by id.
// Takes the provider store's lock itself.
bool model_supports_image(Locked<stores::ProviderStore>& providers, std::string_view provider_id,
                          std::string_view model_id);
// The same over the root's provider store.
bool model_supports_image(app::AppState& app, std::string_view provider_id, std::string_view model_id);

// The endpoint the probes call the model at: kind = the provider's name,
// key and base URL when not empty.
llm::ModelEndpoint probe_endpoint(const models::Provider& provider, std::string_view model_id);

enum class ImageVerdict { Yes, No, Undecided };

// One image request; Yes on 2xx, No on a 400 that blames the image.
Awaitable<ImageVerdict> probe_image_support(http::Client& client, llm::ModelEndpoint endpoint);

// The effort form ("reasoning_effort" or "chat_template_kwargs") and the
// efforts accepted, in the order tried; nothing when the search could not
// decide (or the provider does not speak the OpenAI format).
struct EffortFindings {
    std::string form;
    std::vector<std::string> efforts;
    bool operator==(const EffortFindings&) const = default;
};
Awaitable<std::optional<EffortFindings>> probe_supported_efforts(http::Client& client, llm::ModelEndpoint endpoint);

// Starts the image probe of the model (nothing for a blank model id).
void probe_model_image_support(Executor ex, const ChatRuntime& state, const std::string& provider_id,
                               const std::string& model_id, const models::Provider& provider);

// Starts the effort probe unless the stored entry already has its list.
// Takes the provider store's lock before it returns.
void probe_model_reasoning_effort(Executor ex, const ChatRuntime& state, const std::string& provider_id,
                                  const std::string& model_id, const models::Provider& provider);

// The providers for the list: each enabled model whose efforts are not known
// yet (and whose probe may be tried again) gets its effort probe started, or,
// when it does not think, an empty list stored.
Awaitable<std::vector<models::Provider>> providers_with_effort_backfill(ChatRuntime state);

// Adds a model to the provider and starts its effort and image probes: the
// provider after the change; nothing for an unknown provider; an error when
// the providers file could not be written.
Awaitable<Result<std::optional<models::Provider>>> add_model_and_probe(ChatRuntime state, std::string provider_id,
                                                                       std::string model_id, std::string name);

// Adds each model id (those already there are passed over) and starts their
// probes: how many were added; nothing for an unknown provider; an error when
// the providers file could not be written.
Awaitable<Result<std::optional<uint64_t>>> add_models_and_probe(ChatRuntime state, std::string provider_id,
                                                                std::vector<std::string> model_ids);

// Adds the discovered models to the provider (failures to write are passed
// over, as a later listing offers them again) and starts their probes.
Awaitable<void> adopt_discovered_models(ChatRuntime state, models::Provider provider, std::vector<models::Model> kept);

}  // namespace pelunox::chat
