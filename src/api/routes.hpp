#pragma once
// The route table of the HTTP API, assembled in one place (routes.cpp).

#include "api/router.hpp"
#include "api/state.hpp"

namespace pelunox::api {

// Body limit of POST /api/transcribe: a few minutes of uncompressed audio.
inline constexpr std::size_t kTranscribeBodyLimit = 32 * 1024 * 1024;

// Every route of the API with the state bound. Fails only when a route
// cannot be registered.
Result<Router> router(const ApiState& state);

}  // namespace pelunox::api
