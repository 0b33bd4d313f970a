#include "api/transcribe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/status.hpp>
#include <fmt/format.h>

#include "api/model_config.hpp"
#include "api/multipart.hpp"
#include "api/routes.hpp"
#include "http/client.hpp"
#include "lib/app_state.hpp"
#include "platform/process.hpp"

namespace pelunox::api {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kGatewayConnectTimeout = 10s;
constexpr auto kGatewayTimeout = 180s;
constexpr auto kConvertTimeout = 120s;

std::string_view trim(std::string_view s)
{
    auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string_view::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1);
}

bool blank(std::string_view s)
{
    return trim(s).empty();
}

Response failure(unsigned status, std::string message)
{
    Json body = Json::object();
    body["ok"] = false;
    body["error"] = std::move(message);
    return json_response(status, body);
}

// Conversions block while ffmpeg runs; they get threads of their own.
asio::thread_pool& blocking_pool()
{
    static asio::thread_pool pool(2);
    return pool;
}

std::string status_text(int status)
{
    auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    return fmt::format("{} {}", status, std::string_view(reason.data(), reason.size()));
}

}  // namespace

std::pair<std::string, std::string> speech_gateway(const models::Provider& p)
{
    std::string base(trim(blank(p.tools_base_url) ? p.base_url : p.tools_base_url));
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    if (base.ends_with("/v1"))
        base.resize(base.size() - 3);
    std::string key = blank(p.tools_key) ? p.api_key : p.tools_key;
    return {base, key};
}

std::optional<std::string> find_ffmpeg()
{
    if (const char* env = std::getenv("PELUNOX_FFMPEG_PATH")) {
        std::string path(trim(env));
        std::error_code ec;
        if (!path.empty() && fs::is_regular_file(path, ec))
            return path;
    }
    const char* path_env = std::getenv("PATH");
    if (!path_env)
        return std::nullopt;
    std::string_view rest(path_env);
    while (true) {
        auto colon = rest.find(':');
        auto dir = rest.substr(0, colon);
        if (!dir.empty()) {
            fs::path candidate = fs::path(std::string(dir)) / "ffmpeg";
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate.string();
        }
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

PreparedAudio reencode_audio_for_asr(std::string bytes, std::string type)
{
    if (type.find("ogg") != std::string::npos || type.find("opus") != std::string::npos ||
        type.find("webm") != std::string::npos)
        return {std::move(bytes), std::move(type)};
    auto ffmpeg = find_ffmpeg();
    if (!ffmpeg)
        return {std::move(bytes), std::move(type)};

    // A private folder per conversion: no predictable names in a shared
    // temporary folder, and two conversions never meet.
    std::error_code ec;
    auto tmp_root = fs::temp_directory_path(ec);
    if (ec)
        tmp_root = "/tmp";
    std::string tmpl = (tmp_root / "pelunox-asr-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        return {std::move(bytes), std::move(type)};
    fs::path dir = tmpl;
    auto input = dir / "input.bin";
    auto output = fs::path(input.string() + ".opus");
    auto cleanup = [&] { fs::remove_all(dir, ec); };

    int fd = ::open(input.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        cleanup();
        return {std::move(bytes), std::move(type)};
    }
    size_t written = 0;
    while (written < bytes.size()) {
        auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    ::close(fd);
    if (written != bytes.size()) {
        cleanup();
        return {std::move(bytes), std::move(type)};
    }

    platform::SpawnOptions run;
    run.program = *ffmpeg;
    run.args = {"-y", "-i", input.string(), "-ar", "16000", "-ac", "1", "-c:a", "libopus", "-b:a", "24k",
                output.string()};
    platform::CaptureOptions capture;
    capture.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kConvertTimeout);
    auto result = platform::run_captured(run, capture);
    if (!result || !result->status || !result->status->success()) {
        cleanup();
        return {std::move(bytes), std::move(type)};
    }
    std::ifstream in(output, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string converted = in ? ss.str() : std::string();
    cleanup();
    if (converted.size() > 64)
        return {std::move(converted), "audio/ogg"};
    return {std::move(bytes), std::move(type)};
}

asio::awaitable<Response> transcribe_audio(ApiState state, Request& req)
{
    const std::string* ct = req.headers.find("content-type");
    auto boundary = ct ? multipart_boundary(*ct) : std::nullopt;
    if (!boundary)
        co_return text_response(400, "Invalid `boundary` for `multipart/form-data` request");
    if (req.body_too_large)
        co_return failure(413, fmt::format("the recording is too large: at most {} MiB can be transcribed at once",
                                           kTranscribeBodyLimit / (1024 * 1024)));
    auto parts = parse_multipart(req.body, *boundary);
    if (!parts)
        co_return failure(400, "bad multipart: " + parts.error().to_string());

    std::optional<std::string> audio, audio_type;
    std::string provider_id, model_id;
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

    std::string base, key;
    {
        auto store = state.app->providers.lock();
        std::string id = provider_id;
        if (blank(id)) {
            auto pair = store->default_model();
            id = pair ? pair->first.id : "";
        }
        auto provider = store->get_provider(id);
        if (provider)
            std::tie(base, key) = speech_gateway(*provider);
    }
    if (base.empty())
        co_return failure(400, "no speech gateway configured for this provider");

    // The conversion runs on a thread of the blocking pool; the request
    // continues on its own executor afterwards.
    auto ex = co_await asio::this_coro::executor;
    co_await asio::post(asio::bind_executor(blocking_pool(), asio::use_awaitable));
    auto prepared = reencode_audio_for_asr(std::move(*audio), std::move(*audio_type));
    co_await asio::post(asio::bind_executor(ex, asio::use_awaitable));

    std::string model = blank(model_id) ? providers_default_model_id(state) : model_id;

    http::Client client(ex, http::ClientOptions{
                                .timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kGatewayTimeout),
                                .connect_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    kGatewayConnectTimeout)});
    http::Request call;
    call.method = "POST";
    call.url = base + "/v1/audio/transcriptions";
    call.headers.add("Authorization", "Bearer " + key, /*sensitive=*/true);
    call.form.push_back(http::FormPart{"model", model, std::nullopt, std::nullopt});
    call.form.push_back(http::FormPart{"file", std::move(prepared.bytes), std::string("audio"), prepared.type});
    auto answer = co_await client.send(std::move(call));
    if (!answer)
        co_return failure(502, "transcription backend unavailable: " + http::describe(answer.error()));
    if (!answer->ok()) {
        auto body = co_await answer->read_all();
        co_return failure(502, fmt::format("transcription backend returned {} ({})", status_text(answer->status()),
                                           body ? *body : std::string()));
    }
    auto body = co_await answer->read_all();
    if (!body)
        co_return failure(502, "read transcription: " + http::describe(body.error()));
    std::string text = *body;
    auto trimmed = trim(*body);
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
