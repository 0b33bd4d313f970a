#pragma once
// The model of every background review call (memory extraction, merge
// review, profile rebuild and the learned-rule reviews): the model chosen in
// the "wisdom" settings when some provider offers it enabled, else the first
// enabled model of the first provider that has one. Providers are taken in
// the provider store's own order (list_providers).

#include <optional>

#include "core/locked.hpp"
#include "llm/config.hpp"
#include "stores/forward.hpp"

namespace pelunox::scribe {

// Holds the provider store's lock throughout and, inside it, the settings
// lock just long enough to copy the "wisdom" section; the caller holds
// neither. Nothing when no provider has an enabled model.
std::optional<llm::LlmConfig> resolve_review_llm_config(Locked<stores::ProviderStore>& providers,
                                                        Locked<stores::SettingsStore>& settings);

}  // namespace pelunox::scribe
