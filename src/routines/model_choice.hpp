#pragma once
// The provider and model of a turn the routines start: a routine's own
// choice while it still names an enabled model, else the stored default
// model. Both only read the provider store (taking its lock themselves).

#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/locked.hpp"
#include "routines/routine.hpp"
#include "stores/forward.hpp"

namespace pelunox::routines {

struct ModelChoice {
    // The provider's name (it selects the wire format).
    std::string provider_kind;
    std::string model;
    // Absent when the provider's is empty.
    std::optional<std::string> api_key;
    std::optional<std::string> base_url;
    std::string provider_id;
};

// What the model record says of the model's abilities.
struct ModelAbilities {
    // True when the record leaves it unset or there is no record.
    bool thinking = true;
    bool thinking_unset = true;
    bool image = false;
};

// The default model; fails with "no model provider configured" or
// "provider '<name>' has no models".
Result<ModelChoice> resolve_default_model(Locked<stores::ProviderStore>& providers);
// The routine's provider and model (trimmed) when that model exists and is
// enabled; the default model otherwise.
Result<ModelChoice> resolve_model_for_routine(Locked<stores::ProviderStore>& providers, const Routine& routine);

// The record of the chosen model: in the chosen provider, else the first
// provider that has a model of that id.
ModelAbilities model_abilities(Locked<stores::ProviderStore>& providers, const ModelChoice& choice);

}  // namespace pelunox::routines
