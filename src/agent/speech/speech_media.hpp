#pragma once
// The helpers behind the speech, OCR, transcription and image tools: the
// speech gateway of a provider, loading the media a call names (a data URL,
// an http(s) address or a local file), MIME types from file names, audio
// conversion for transcription and the audio part of generated speech.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "platform/forward.hpp"
#include "tools/forward.hpp"

namespace pelunox::models {
struct Provider;
}

namespace pelunox::agent::speech_tools {

// Time limits of the gateway requests and media fetches.
inline constexpr std::chrono::seconds kConnectTimeout{15};
inline constexpr std::chrono::seconds kRequestTimeout{300};
// Largest media file loaded for OCR or transcription.
inline constexpr size_t kMediaLimit = 64u << 20;

struct Gateway {
    // Without trailing "/" and without one final "/v1"; empty: none.
    std::string base;
    std::string key;
};

// tools_base_url when not blank, else base_url (normalised); tools_key when
// not blank, else api_key (as stored).
Gateway speech_gateway(const models::Provider& provider);

struct Media {
    std::string bytes;
    std::string mime;
};

// What a local media file must be: images for OCR, audio for transcription.
enum class MediaKind { Image, Audio };

// Loads the media of `source`: a "data:" URL (Base64 payload), an http or
// https address (GET; the gateway key is sent only to the gateway's own
// origin) or a local file. A local file is resolved against the turn's
// working directory, passes the guard's read check of `tools` and must be of
// `kind` by its name (mime_for_path); without `tools` local files are
// refused. Failures are error texts.
Awaitable<Result<Media>> fetch_media_bytes(std::string source, Gateway gateway, MediaKind kind,
                                           std::shared_ptr<const tools::Tools> tools);

// The MIME type of a file name by its ending (ASCII case ignored);
// "application/octet-stream" when unknown.
std::string mime_for_path(std::string_view path);

// Audio that is not Ogg, Opus or WebM converted to 16 kHz mono Ogg Opus at
// 24 kbit/s with ffmpeg (120 s at most) in a private temporary folder; every
// failure gives the audio back unchanged. Runs on the blocking worker pool;
// ffmpeg is held in `trees` while it runs, when given (see
// platform::ChildTrees).
Awaitable<Media> reencode_audio_for_asr(Media audio, std::shared_ptr<platform::ChildTrees> trees = nullptr);

// {"type": "audio", "id": "audio-<id>", "url": "data:audio/wav;base64,...",
// "mime": "audio/wav"}.
Json audio_part_from_bytes(std::string_view bytes);

}  // namespace pelunox::agent::speech_tools
