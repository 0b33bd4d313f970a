#pragma once
// One question put straight to a model, without the agent loop: a system
// text and a user text, no tools, nothing stored. stream_direct shows the
// answer while it streams (spinner, then live Markdown on a console or the
// raw text otherwise); stream_pure only collects it.

#include <string>

#include "cli/model_config.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "llm/config.hpp"
#include "models/usage.hpp"

namespace pelunox::cli::cmd {

struct DirectAnswer {
    std::string text;
    models::LlmUsage usage;
};

// The answer, or the error text of the call.
using DirectResult = Result<DirectAnswer>;

// The call configuration of a terminal run: the provider name as the kind,
// model, key and base URL copied.
llm::LlmConfig llm_config(const ModelConfig& config);

Awaitable<DirectResult> stream_direct(ModelConfig config, std::string system, std::string user);
// An error event of the stream is returned as the error: a cut answer is
// never taken for a whole one.
Awaitable<DirectResult> stream_pure(llm::LlmConfig config, std::string system, std::string user);

}  // namespace pelunox::cli::cmd
