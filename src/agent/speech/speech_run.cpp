// The speech, OCR, transcription and image tools: one request to the speech
// gateway of the turn's provider per call.

#include <cctype>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "agent/agent_text.hpp"
#include "agent/run.hpp"
#include "agent/speech/speech_media.hpp"
#include "core/text/media_type.hpp"
#include "core/text/unicode.hpp"
#include "http/client.hpp"
#include "llm/errors.hpp"
#include "models/part_kind.hpp"
#include "models/provider.hpp"
#include "services/turn_services.hpp"
#include "stores/ids.hpp"
#include "stores/provider_store.hpp"

namespace pelunox::agent {

namespace asio = boost::asio;
using namespace speech_tools;

namespace {

// The texts of one kind.
struct SpeechTexts {
    // Names the tool at the start of error texts.
    std::string_view tool;
    // The argument named when the input is blank.
    std::string_view input_name;
    // The word for the service in the text for an unreachable backend.
    std::string_view backend;
};

// Maps a kind to its wording, and doubles as the check for known kinds: nullopt makes run_speech
// stop before any request. The views point at string literals, so they stay valid for the whole
// program.
std::optional<SpeechTexts> texts_of(std::string_view kind)
{
    if (kind == "tts")
        return SpeechTexts{"text_to_speech", "text", "TTS"};
    if (kind == "ocr")
        return SpeechTexts{"ocr_image", "image_url", "OCR"};
    if (kind == "asr")
        return SpeechTexts{"transcribe_audio", "audio_url", "ASR"};
    if (kind == "image_generation")
        return SpeechTexts{"generate_image", "prompt", "image"};
    return std::nullopt;
}

// A valid MIME type: "type/subtype" of token characters, parameters allowed.
bool valid_mime(std::string_view mime) { return parse_media_type(mime).has_value(); }

// The file name and content type are set together or not at all, depending on whether the type
// parses.
http::FormPart file_part(std::string name, std::string bytes, std::string filename, const std::string& mime)
{
    http::FormPart part{std::move(name), std::move(bytes), std::nullopt, std::nullopt};
    if (valid_mime(mime)) {
        part.filename = std::move(filename);
        part.content_type = mime;
    } else {
        // An unusable type: the field goes out empty, without name or type.
        part.data.clear();
    }
    return part;
}

// One exchange with the gateway: the body of a 2xx answer, or the kind's
// failure text.
struct Exchange {
    // The two references below are borrowed, so the texts and the gateway must outlive every
    // exchange. run_speech keeps both as locals while it awaits the call.
    asio::any_io_executor ex;
    const SpeechTexts& t;
    const Gateway& gw;

    // Each path begins with "/v1", which fits because speech_gateway removed that ending from the
    // base: "host" and "/v1/ocr" give "host/v1/ocr".
    http::Request request(const std::string& path) const
    {
        http::Request req;
        req.method = "POST";
        req.url = gw.base + path;
        req.headers.add("Authorization", "Bearer " + gw.key, true);
        return req;
    }

    // status_out is written once an answer arrives, whatever its status. A transport failure
    // leaves it untouched, which lets speak tell a 404 from a connection that never worked.
    asio::awaitable<Result<std::string>> send(http::Client& client, http::Request req, int* status_out = nullptr) const
    {
        auto resp = co_await client.send(std::move(req));
        if (!resp)
            co_return fail(
                fmt::format("{} error: {} backend unavailable ({}).", t.tool, t.backend, http::describe(resp.error())));
        int status = resp->status();
        if (status_out)
            *status_out = status;
        if (!resp->ok()) {
            // The error body is read under the same limit and quoted in the message. If reading it
            // fails, the parentheses stay empty and the status is still reported.
            auto body = co_await resp->read_all(kMediaLimit);
            co_return fail(fmt::format("{} error: backend returned {} {} ({}).", t.tool, status,
                                       llm::reason_phrase(static_cast<uint16_t>(status)),
                                       body ? *body : std::string()));
        }
        auto body = co_await resp->read_all(kMediaLimit);
        if (!body)
            co_return fail(fmt::format("{} error: {}", t.tool, http::describe(body.error())));
        co_return std::move(*body);
    }
};

// Serialises the body at the moment of the call, so a later change to the Json needs another call
// to reach a request.
void json_body_header(http::Request& req, const Json& body)
{
    req.headers.add("Content-Type", "application/json");
    req.body = body.dump();
}

// The image address of the last data event of a server-sent event stream.
Result<std::string> image_from_stream(std::string_view body)
{
    // Each readable data line replaces the one before, so after a series of partial results the
    // final one counts.
    std::optional<Json> event;
    size_t pos = 0;
    // A last line without a newline is still read: for a 7-byte body "data: 1" no newline is
    // found, pos becomes 8 and the loop ends after that line. An empty body yields one empty line
    // and then stops.
    while (pos <= body.size()) {
        auto end = body.find('\n', pos);
        std::string_view line = body.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? body.size() + 1 : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = unicode_trim(line);
        if (!line.starts_with("data:"))
            continue;
        std::string_view payload = unicode_trim(line.substr(5));
        // The end marker is skipped rather than stored, so it cannot displace the image event that
        // came before it.
        if (payload.empty() || payload == "[DONE]")
            continue;
        // Parsing with exceptions turned off gives a discarded value for malformed text, and the
        // last good event stays in place.
        Json v = Json::parse(payload.begin(), payload.end(), nullptr, false);
        if (!v.is_discarded())
            event = std::move(v);
    }
    if (!event)
        return fail(std::string("generate_image error: no data event in stream"));
    std::string image;
    if (event->is_object())
        if (auto data = event->find("data"); data != event->end() && data->is_array() && !data->empty()) {
            // Only the first entry is looked at, matching the single image that draw asks for. A
            // string "url" wins over "b64_json".
            const Json& first = data->front();
            if (first.is_object()) {
                if (auto u = first.find("url"); u != first.end() && u->is_string())
                    image = u->get<std::string>();
                else if (auto b = first.find("b64_json"); b != first.end() && b->is_string())
                    image = b->get<std::string>();
            }
        }
    // Covers an event of another shape as well, such as an error object. The whole event is quoted
    // so that its message reaches the reader.
    if (image.empty())
        return fail(fmt::format("generate_image error: no image in response ({})", event->dump()));
    // A ready address passes unchanged; anything else is taken as bare Base64 and wrapped below.
    if (image.starts_with("data:") || image.starts_with("http://") || image.starts_with("https://"))
        return image;
    // The opening characters of the Base64 text choose the type, without decoding it. "/9j/AAAA"
    // becomes "data:image/jpeg;base64,/9j/AAAA", and an unmatched start is labelled PNG.
    std::string_view type = image.starts_with("/9j/")     ? "image/jpeg"
                            : image.starts_with("UklGR")  ? "image/webp"
                            : image.starts_with("R0lGOD") ? "image/gif"
                                                          : "image/png";
    return fmt::format("data:{};base64,{}", type, image);
}

// Here extra is the voice name. Success returns both an observation text and an audio part; a
// failure returns the error text alone.
asio::awaitable<ToolOutcome> speak(const Exchange& x, http::Client& client, const std::string& model,
                                   const std::string& input, const std::string& extra)
{
    std::string voice(unicode_trim(extra));
    if (voice.empty())
        voice = "farsi";
    Json body = Json::object();
    body["model"] = model;
    body["input"] = input;
    body["voice"] = voice;
    auto req = x.request("/v1/audio/speech");
    json_body_header(req, body);
    // Zero stands for no answer yet, so a transport failure does not trigger the second attempt
    // below.
    int status = 0;
    auto answer = co_await x.send(client, std::move(req), &status);
    if (!answer && status == 404) {
        // A gateway without voices: once more without one.
        body.erase("voice");
        // The first request was moved into send, so a new one is built and the shortened body
        // serialised again. There is no third attempt, and if this one fails its error is the one
        // reported.
        auto retry = x.request("/v1/audio/speech");
        json_body_header(retry, body);
        answer = co_await x.send(client, std::move(retry));
    }
    if (!answer)
        co_return text_only(answer.error().message());
    co_return ToolOutcome{"Audio generated. Playable below.", audio_part_from_bytes(*answer)};
}

// Any kind other than "ocr" is handled as transcription. That holds because run_speech has already
// rejected unknown kinds and sent the other two elsewhere.
asio::awaitable<ToolOutcome> read_media_text(const Exchange& x, http::Client& client, std::string kind,
                                             const std::string& model, const std::string& input,
                                             std::shared_ptr<const tools::Tools> media_tools,
                                             std::shared_ptr<platform::ChildTrees> trees)
{
    bool ocr = kind == "ocr";
    // The gateway goes along so that media stored on its own origin can be fetched with the key.
    // The kind decides which local file names are accepted.
    auto media =
        co_await fetch_media_bytes(input, x.gw, ocr ? MediaKind::Image : MediaKind::Audio, std::move(media_tools));
    if (!media)
        co_return text_only(fmt::format("{} error: {}", x.t.tool, media.error().message()));
    Media m = std::move(*media);
    // Images are sent as loaded. Audio may change its type here, so the form part must be built
    // afterwards from the new m.mime.
    if (!ocr)
        m = co_await reencode_audio_for_asr(std::move(m), std::move(trees));
    auto req = x.request(ocr ? "/v1/ocr" : "/v1/audio/transcriptions");
    req.form.push_back(http::FormPart{"model", model, std::nullopt, std::nullopt});
    req.form.push_back(file_part(ocr ? "image" : "file", std::move(m.bytes), ocr ? "image" : "audio", m.mime));
    auto answer = co_await x.send(client, std::move(req));
    if (!answer)
        co_return text_only(answer.error().message());
    if (ocr)
        co_return text_only(std::move(*answer));
    // The raw answer is the fallback. An answer of {"text": "hello"} gives "hello", while plain
    // text, broken JSON or an object without a string "text" is shown as it came.
    std::string transcript = *answer;
    std::string_view t = unicode_trim(*answer);
    if (t.starts_with("{")) {
        Json v = Json::parse(t.begin(), t.end(), nullptr, false);
        if (v.is_object() && v.contains("text") && v.at("text").is_string())
            transcript = v.at("text").get<std::string>();
    }
    co_return text_only("Transcript:\n" + transcript);
}

// Here extra is the image size. A blank one is sent as JSON null, so the field is present in every
// request.
asio::awaitable<ToolOutcome> draw(const Exchange& x, http::Client& client, const std::string& model,
                                  const std::string& input, const std::string& extra)
{
    std::string size(unicode_trim(extra));
    Json body = Json::object();
    body["model"] = model;
    body["prompt"] = input;
    body["size"] = size.empty() ? Json(nullptr) : Json(size);
    body["n"] = 1;
    auto req = x.request("/v1/images/generations");
    json_body_header(req, body);
    // The answer is asked for as an event stream because image_from_stream reads nothing but
    // "data:" lines.
    req.headers.add("Accept", "text/event-stream");
    auto answer = co_await x.send(client, std::move(req));
    if (!answer)
        co_return text_only(answer.error().message());
    auto image = image_from_stream(*answer);
    if (!image)
        co_return text_only(image.error().message());
    Json part = Json::object();
    part["type"] = models::to_string(models::PartKind::Image);
    part["id"] = "image-" + stores::new_id();
    part["url"] = *image;
    co_return ToolOutcome{"Image generated. Shown below.", std::move(part)};
}

}  // namespace

// Checks the gateway, then the kind, then the input, and sends nothing until all three pass. Each
// failure is returned as an observation text. The first two messages use the raw kind, because the
// tool's name is not known yet.
asio::awaitable<ToolOutcome> AgentRun::run_speech(std::shared_ptr<services::TurnServices> state,
                                                  std::string provider_id, std::string model, std::string kind,
                                                  std::string input, std::string extra,
                                                  std::shared_ptr<const tools::Tools> media_tools)
{
    Gateway gw;
    std::optional<models::Provider> provider;
    // The temporary from lock() ends with this statement, so it is not held across any co_await
    // below; the provider is kept in a local of its own. Without services or an id, gw stays empty
    // and the next check answers.
    if (state && !provider_id.empty())
        provider = state->providers().lock()->get_provider(provider_id);
    if (provider)
        gw = speech_gateway(*provider);
    if (gw.base.empty())
        co_return text_only(fmt::format("{} error: no speech gateway configured for this provider.", kind));
    auto texts = texts_of(kind);
    if (!texts)
        co_return text_only(fmt::format("{} error: unknown speech tool.", kind));
    if (unicode_blank(input))
        co_return text_only(fmt::format("{} error: empty '{}'.", texts->tool, texts->input_name));

    auto ex = co_await asio::this_coro::executor;
    http::ClientOptions options;
    options.timeout = kRequestTimeout;
    options.connect_timeout = kConnectTimeout;
    http::Client client(ex, options);
    // Exchange refers to texts and gw in this coroutine's frame. The helpers are therefore awaited
    // here instead of having their awaitables returned, which would let the frame end first.
    Exchange x{ex, *texts, gw};
    if (kind == "tts")
        co_return co_await speak(x, client, model, input, extra);
    if (kind == "image_generation")
        co_return co_await draw(x, client, model, input, extra);
    // Without services there is no process holder, and the conversion runs with a null one.
    std::shared_ptr<platform::ChildTrees> trees = state ? state->child_trees : nullptr;
    co_return co_await read_media_text(x, client, kind, model, input, std::move(media_tools), std::move(trees));
}

}  // namespace pelunox::agent
