#pragma once
// POST /api/transcribe: a recording (multipart field "file") sent to the
// speech gateway of a provider ("/v1/audio/transcriptions") and answered as
// {"ok":true,"text":...}. Audio that is not Ogg, Opus or WebM is converted
// to Ogg/Opus with ffmpeg first, in a private temporary folder.

#include <optional>
#include <string>
#include <utility>

#include "api/http.hpp"
#include "api/state.hpp"

namespace pelunox::models {
struct Provider;
}

namespace pelunox::api {

asio::awaitable<Response> transcribe_audio(ApiState state, Request& req);

// The gateway of a provider: base URL (tools_base_url, else base_url;
// trimmed, trailing "/" and one final "/v1" removed) and key (tools_key,
// else api_key).
std::pair<std::string, std::string> speech_gateway(const models::Provider& provider);

struct PreparedAudio {
    std::string bytes;
    std::string type;
};

// Ogg, Opus and WebM unchanged; anything else converted to 16 kHz mono Opus
// at 24 kbit/s (120 s at most). Every failure keeps the audio unchanged.
// Blocks the calling thread while ffmpeg runs.
PreparedAudio reencode_audio_for_asr(std::string bytes, std::string type);

// PELUNOX_FFMPEG_PATH (trimmed) when it names a file, else "ffmpeg" on PATH.
std::optional<std::string> find_ffmpeg();

}  // namespace pelunox::api
