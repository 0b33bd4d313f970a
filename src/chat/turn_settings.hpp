#pragma once
// The turn settings of a chat message: with which provider kind, key,
// endpoint and model a turn talks, whether it thinks and how hard, and from
// which front end it came.
//
// A stored provider's key only ever travels with that provider's own base
// URL and kind: key, base and kind come from one provider record, and a
// request that names its own base URL must bring its own key.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chat/runtime.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "models/provider.hpp"
#include "models/surface.hpp"
#include <tl/expected.hpp>

namespace pelunox::chat {

// The request values the resolution reads.
struct SettingsRequest {
    std::string provider_id;
    std::string provider = "openai";
    std::string model_id = "gpt-4o";
    std::optional<std::string> api_key;
    std::optional<std::string> api_base;
    std::optional<std::string> reasoning_effort;
    std::optional<std::string> surface;
    std::string agent = "build";
};

struct TurnSettings {
    std::string provider_kind;
    std::optional<std::string> api_key;
    std::optional<std::string> api_base;
    std::optional<models::Provider> provider;
    std::string model;
    std::optional<std::string> model_error;
    bool thinking = true;
    bool thinking_unknown = false;
    bool image = false;
    std::optional<std::string> reasoning_effort;
    models::Surface surface;
};

// Reads a provider's model list (the provider endpoints' listing, which
// has its own time limit); an error's text becomes the model error.
using ModelLister = std::function<Awaitable<Result<std::vector<models::Model>>>(models::Provider)>;
ModelLister default_model_lister();

// The Secretary's thinking mode ("accurate", "fast", ...), when known.
using ThinkingModeSource = std::function<std::optional<std::string>()>;

Awaitable<TurnSettings> resolve_turn_settings(const ChatRuntime& state, const SettingsRequest& req,
                                              ModelLister lister = default_model_lister(),
                                              ThinkingModeSource secretary_mode = {});

}  // namespace pelunox::chat
