#pragma once
// POST /api/transcribe: a recording (multipart field "file") sent to the
// speech gateway of a provider ("/v1/audio/transcriptions") and answered as
// {"ok":true,"text":...}. The gateway and the audio conversion are the
// speech tools' own (agent/speech_media.hpp).

#include "api/http.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"

namespace pelunox::api {

Awaitable<Response> transcribe_audio(ApiState state, Request& req);

}  // namespace pelunox::api
