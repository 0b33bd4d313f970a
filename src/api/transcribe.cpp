/*
 * Takes an uploaded recording through to text in one coroutine. The multipart body is checked and
 * split, the gateway is read from the chosen or default provider, the audio is converted, and the
 * result is posted as a new form whose answer is reduced to its text. Faults in the request or the
 * provider choice answer 4xx, and faults of the gateway answer 502. Apart from the missing
 * boundary, which gets plain text, failures are JSON built by failure.
 */
#include "api/transcribe.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "agent/speech/speech_media.hpp"
#include "api/multipart.hpp"
#include "api/routes.hpp"
#include "app/app_state.hpp"
#include "chat/model_choice.hpp"
#include "core/text/ascii.hpp"
#include "http/client.hpp"
#include "http/http_io.hpp"
#include "stores/provider_store.hpp"

namespace pelunox::api {

namespace speech = agent::speech_tools;
using namespace std::chrono_literals;

namespace {

// Connecting has its own limit, 10000 ms once converted for the client, against 180000 ms for the
// general timeout.
constexpr auto kGatewayConnectTimeout = 10s;
constexpr auto kGatewayTimeout = 180s;

Response failure(unsigned status, std::string message)
{
    Json body = Json::object();
    body["ok"] = false;
    body["error"] = std::move(message);
    return json_response(status, body);
}

std::string status_text(int status)
{
    auto reason = http::status_reason(static_cast<unsigned>(status));
    return fmt::format("{} {}", status, reason.empty() ? std::string_view("<unknown-status>") : reason);
}

}  // namespace

asio::awaitable<Response> transcribe_audio(ApiState state, Request& req)
{
    const std::string* ct = req.headers.find("content-type");
    auto boundary = ct ? multipart_boundary(*ct) : std::nullopt;
    if (!boundary)
        co_return text_response(400, "Invalid `boundary` for `multipart/form-data` request");
    // Tested before the parse, so an oversized upload is reported as too large and not as bad
    // multipart.
    if (req.body_too_large)
        co_return failure(413, fmt::format("the recording is too large: at most {} MiB can be transcribed at once",
                                           kTranscribeBodyLimit / (1024 * 1024)));
    auto parts = parse_multipart(req.body, *boundary);
    if (!parts)
        co_return failure(400, "bad multipart: " + parts.error().to_string());

    std::optional<std::string> audio, audio_type;
    std::string provider_id, model_id;
    // Parts without a name and unknown names are ignored, and when a name is repeated the last
    // part wins. An id that is not valid UTF-8 becomes empty, which later selects the default just
    // as a missing one does. A file part without a content type is taken as audio/webm.
    for (auto& p : *parts) {
        if (!p.name)
            continue;
        if (*p.name == "file") {
            audio = std::move(p.data);
            audio_type = p.content_type ? *p.content_type : "audio/webm";
        } else if (*p.name == "provider_id") {
            provider_id = is_valid_utf8(p.data) ? p.data : "";
        } else if (*p.name == "model_id") {
            model_id = is_valid_utf8(p.data) ? p.data : "";
        }
    }
    if (!audio || audio->empty())
        co_return failure(400, "no audio file in request");

    speech::Gateway gateway;
    {
        // The lock lives only in this block, so it is released before the first co_await below.
        // What the later steps need is kept in gateway.
        auto store = state.app->providers().lock();
        std::string id = provider_id;
        if (ascii_blank(id)) {
            auto pair = store->default_model();
            id = pair ? pair->first.id : "";
        }
        auto provider = store->get_provider(id);
        if (provider)
            gateway = speech::speech_gateway(*provider);
    }
    // An empty base covers three cases: no default model to take a provider from, an unknown
    // provider id, and a provider that yields no gateway.
    if (gateway.base.empty())
        co_return failure(400, "no speech gateway configured for this provider");

    auto prepared = co_await speech::reencode_audio_for_asr(speech::Media{std::move(*audio), std::move(*audio_type)},
                                                            state.app->child_trees);
    auto ex = co_await asio::this_coro::executor;

    std::string model = ascii_blank(model_id) ? providers_default_model_id(state) : model_id;

    http::ClientOptions client_options;
    client_options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kGatewayTimeout);
    client_options.connect_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kGatewayConnectTimeout);
    http::Client client(ex, client_options);
    http::Request call;
    call.method = "POST";
    call.url = gateway.base + "/v1/audio/transcriptions";
    call.headers.add("Authorization", "Bearer " + gateway.key, /*sensitive=*/true);
    call.form.push_back(http::FormPart{"model", model, std::nullopt, std::nullopt});
    // The type comes from the prepared audio, not from the upload, because the conversion may have
    // changed it.
    call.form.push_back(http::FormPart{"file", std::move(prepared.bytes), std::string("audio"), prepared.mime});
    auto answer = co_await client.send(std::move(call));
    if (!answer)
        co_return failure(502, "transcription backend unavailable: " + http::describe(answer.error()));
    // The gateway's own status goes into the message, and the client sees 502: a 401 from the
    // gateway must not look like a 401 from this API. If its body cannot be read, the parentheses
    // stay empty.
    if (!answer->ok()) {
        auto body = co_await answer->read_all();
        co_return failure(502, fmt::format("transcription backend returned {} ({})", status_text(answer->status()),
                                           body ? *body : std::string()));
    }
    auto body = co_await answer->read_all();
    if (!body)
        co_return failure(502, "read transcription: " + http::describe(body.error()));
    // The raw body is the fallback. {"text":"hi"} gives hi, while plain text, broken JSON or an
    // object without a string "text" is passed on unchanged.
    std::string text = *body;
    auto trimmed = ascii_trim(*body);
    if (trimmed.starts_with("{"))
        if (auto doc = parse_json(trimmed); doc && doc->is_object())
            if (auto it = doc->find("text"); it != doc->end() && it->is_string())
                text = it->get<std::string>();
    Json ok = Json::object();
    ok["ok"] = true;
    ok["text"] = std::move(text);
    co_return json_response(200, ok);
}

}  // namespace pelunox::api
