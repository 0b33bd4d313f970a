/*
 * Loads media from three kinds of source and prepares audio for transcription. fetch_media_bytes
 * picks the route by the form of the source string: inline data is decoded in place, an address is
 * fetched over HTTP, and anything else is read as a local file. Local reads and the ffmpeg
 * conversion run through exec::run_blocking, with their results carried back in shared holders.
 * The Gateway built by speech_gateway goes into the fetch, where its base decides whether its key
 * is sent along. Loading failures travel as error texts, while a failed conversion falls back to
 * the original audio.
 */
#include "agent/speech/speech_media.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "agent/agent_text.hpp"
#include "agent/exec/exec_blocking.hpp"
#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "http/client.hpp"
#include "http/model_fetch.hpp"
#include "llm/errors.hpp"
#include "media/run.hpp"
#include "models/provider.hpp"
#include "stores/ids.hpp"
#include "tools/codec.hpp"
#include "tools/tools.hpp"
#include "url/url.hpp"

namespace pelunox::agent::speech_tools {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kConvertTimeout{120};

// Whether the gateway's key may go with a request to `source`: both read
// as the HTTP client reads them, and of one origin.
bool gateway_origin(std::string_view source, std::string_view base)
{
    // An address that does not parse, or a source without a host, gives false, so in doubt the key
    // stays out of the request. A differing scheme is enough to make two origins differ, even on
    // the same host.
    auto to = url::parse(source);
    auto gateway = url::parse(base);
    return to && gateway && to->has_authority && !to->host.empty() && to->origin() == gateway->origin();
}

// Tab and 0x20 to 0x7E pass. fetch_http uses this before keeping a Content-Type, because that
// value can later become the content type of a form part.
bool printable_header(std::string_view v)
{
    for (unsigned char c : v)
        if (c != '\t' && (c < 0x20 || c > 0x7E))
            return false;
    return true;
}

std::string status_text(int status)
{
    return fmt::format("{} {}", status, llm::reason_phrase(static_cast<uint16_t>(status)));
}

Result<Media> decode_data_url(std::string_view source)
{
    // The caller has already matched "data:", so dropping 5 characters is in range. For
    // "data:image/png;base64,AAAA" the header is "image/png;base64", the type "image/png" and the
    // payload "AAAA".
    std::string_view rest = source.substr(5);
    auto comma = rest.find(',');
    if (comma == std::string_view::npos)
        return fail(std::string("Malformed data URL"));
    std::string_view header = rest.substr(0, comma);
    std::string mime(header.substr(0, header.find(';')));
    // The payload is decoded as Base64 whatever the header says; the header supplies the type
    // alone.
    auto bytes = tools::codec::base64_decode(unicode_trim(rest.substr(comma + 1)));
    if (!bytes)
        return fail("Failed to decode data URL: " + bytes.error().message());
    return Media{std::move(*bytes), std::move(mime)};
}

bool of_kind(std::string_view mime, MediaKind kind)
{
    return mime.starts_with(kind == MediaKind::Image ? "image/" : "audio/");
}

// A local media file, read on a worker thread (the guard may ask the user).
Result<Media> read_local(const std::string& source, MediaKind kind, const tools::Tools& tools)
{
    fs::path path = tools.resolve_path(source);
    // The guard is asked before the file is opened, and its refusal text goes to the caller
    // unchanged.
    if (auto refusal = tools.gate_read(path))
        return fail(*refusal);
    // The type comes from the name as the call gave it, not from the resolved path or the content,
    // so a wrong ending is refused before anything is opened.
    std::string mime = mime_for_path(source);
    if (!of_kind(mime, kind))
        return fail(fmt::format("Failed to read local file {}: not {} file", source,
                                          kind == MediaKind::Image ? "an image" : "an audio"));
    // Opened once and judged by what was opened, then read through that
    // descriptor.
    auto file = tools.open_judged(path, O_RDONLY);
    // Two failures are told apart: a refusal carries its own text, anything else is a system error
    // reported with the file name.
    if (!file) {
        if (!file.error().refused.empty())
            return fail(file.error().refused);
        return fail(fmt::format("Failed to read local file {}: {}", source, file.error().error.message()));
    }
    // Turns away an oversized regular file before reading it. Other file types have no meaningful
    // size here, so they rely on the limit given to read_all below, which also covers a file that
    // grows after this check.
    if (S_ISREG(file->st.st_mode) && static_cast<uint64_t>(file->st.st_size) > kMediaLimit)
        return fail(fmt::format("Failed to read local file {}: larger than {} MiB", source, kMediaLimit >> 20));
    auto bytes = tools::held::read_all(file->fd.get(), kMediaLimit);
    if (!bytes)
        return fail(fmt::format("Failed to read local file {}: {}", source,
                                bytes.error() == std::errc::file_too_large
                                    ? fmt::format("larger than {} MiB", kMediaLimit >> 20)
                                    : bytes.error().message()));
    return Media{std::move(*bytes), std::move(mime)};
}

// The model named the address: it is fetched as the model's fetches are.
asio::awaitable<Result<Media>> fetch_http(std::string source, Gateway gateway)
{
    // This has to come before the client is built and the request sent, so that a refused address
    // is never contacted.
    if (auto refused = co_await http::model_refusal(source))
        co_return fail(fmt::format("Refused to fetch media from {}: {}", source, *refused));
    http::ClientOptions options;
    options.timeout = kRequestTimeout;
    options.connect_timeout = kConnectTimeout;
    auto client_executor = co_await asio::this_coro::executor;
    http::Client client(client_executor, http::model_client(std::move(options)));
    http::Request req;
    req.method = "GET";
    req.url = source;
    if (!gateway.key.empty() && !gateway.base.empty() && gateway_origin(source, gateway.base))
        req.headers.add("Authorization", "Bearer " + gateway.key, true);
    auto resp = co_await client.send(std::move(req));
    if (!resp)
        co_return fail(http::describe(resp.error()));
    if (!resp->ok())
        co_return fail(fmt::format("Failed to fetch media ({}): {}", status_text(resp->status()), source));
    // The fallback stays when the header is absent or holds unprintable bytes. For audio it means
    // a conversion, since the type names none of the formats reencode_audio_for_asr lets through.
    std::string mime = "application/octet-stream";
    std::optional<std::string_view> ct = resp->headers().get("Content-Type");
    if (ct && printable_header(*ct))
        mime = std::string(*ct);
    auto body = co_await resp->read_all(kMediaLimit);
    if (!body)
        co_return fail(http::describe(body.error()));
    co_return Media{std::move(*body), std::move(mime)};
}

// The conversion itself, on a worker thread.
Media convert_blocking(Media audio, const std::shared_ptr<platform::ChildTrees>& trees)
{
    std::error_code ec;
    fs::path root = fs::temp_directory_path(ec);
    if (ec)
        root = "/tmp";
    // A private folder per conversion: names nobody can predict, and two
    // conversions never share a file.
    std::string tmpl = (root / "pelunox-asr-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in the buffer itself, so tmpl must be a writable string
    // and holds the real folder name only after this call.
    if (!::mkdtemp(tmpl.data()))
        return audio;
    fs::path dir = tmpl;
    fs::path input = dir / "input.bin";
    fs::path output = fs::path(input.string() + ".opus");
    struct Cleanup {
        fs::path dir;
        ~Cleanup()
        {
            // The error_code overload keeps a failed removal from throwing out of the destructor.
            // It runs on every return below, so the converted bytes must be in memory by then.
            std::error_code e;
            fs::remove_all(dir, e);
        }
    } cleanup{dir};

    // O_EXCL makes the open fail if the name already exists, and mode 0600 keeps the audio
    // readable by its owner alone.
    int fd = ::open(input.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return audio;
    size_t written = 0;
    // write may take fewer bytes than asked, so the loop continues from the offset reached. An
    // error or a zero count ends it, and the size comparison below then returns the original
    // instead of converting a cut-off file.
    while (written < audio.bytes.size()) {
        auto n = ::write(fd, audio.bytes.data() + written, audio.bytes.size() - written);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    ::close(fd);
    if (written != audio.bytes.size())
        return audio;

    // ffmpeg chooses the container from the output name, here "input.bin.opus", so the ending
    // matters as much as the codec arguments.
    auto converted_ok = media::run_ffmpeg(
        {"-y", "-i", input.string(), "-ar", "16000", "-ac", "1", "-c:a", "libopus", "-b:a", "24k", output.string()},
        static_cast<uint64_t>(kConvertTimeout.count()), nullptr, trees,
        // The audio comes from outside (a message, a page): ffmpeg follows
        // what a playlist inside it names, so it runs as the model's
        // programs do.
        media::For::model);
    if (!converted_ok)
        return audio;
    std::ifstream in(output, std::ios::binary);
    if (!in)
        return audio;
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string converted = ss.str();
    // A result of 64 bytes or fewer counts as a failed conversion, even though ffmpeg reported
    // success.
    if (converted.size() <= 64)
        return audio;
    return Media{std::move(converted), "audio/ogg"};
}

}  // namespace

// Address and key are chosen independently, so a provider may combine its own tools address with
// the general key.
Gateway speech_gateway(const models::Provider& provider)
{
    std::string base(
        unicode_trim(unicode_blank(provider.tools_base_url) ? provider.base_url : provider.tools_base_url));
    // Slashes go first so that the "/v1" test sees the real end: "host/v1//" becomes "host/v1" and
    // then "host". The request paths bring their own "/v1", which would otherwise appear twice.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    if (base.size() >= 3 && base.ends_with("/v1"))
        base.resize(base.size() - 3);
    std::string key = unicode_blank(provider.tools_key) ? provider.api_key : provider.tools_key;
    return Gateway{std::move(base), std::move(key)};
}

asio::awaitable<Result<Media>> fetch_media_bytes(std::string source, Gateway gateway,
                                                                     MediaKind kind,
                                                                     std::shared_ptr<const tools::Tools> tools)
{
    // Must precede the URL test, so inline data never reaches the HTTP client or the file guard.
    if (source.starts_with("data:"))
        co_return decode_data_url(source);
    if (auto address = url::parse(source); address && address->has_authority)
        co_return co_await fetch_http(std::move(source), std::move(gateway));
    if (!tools)
        co_return fail(
            fmt::format("Failed to read local file {}: local files cannot be read here", source));
    // The worker writes into a shared holder, and the closure owns copies of its inputs, so
    // nothing it touches depends on this coroutine's frame. The holder starts as a failure until
    // read_local fills it.
    auto out = std::make_shared<Result<Media>>(fail(std::string()));
    std::function<std::string()> body = [out, source, kind, tools] {
        *out = read_local(source, kind, *tools);
        return std::string();
    };
    std::string failure = co_await exec::run_blocking("Read media", std::move(body));
    if (!failure.empty())
        co_return fail(failure);
    co_return std::move(*out);
}

std::string mime_for_path(std::string_view path)
{
    std::string p = ascii_lower(path);
    static const std::pair<std::string_view, std::string_view> table[] = {
        {".wav", "audio/wav"},   {".mp3", "audio/mpeg"}, {".ogg", "audio/ogg"},   {".opus", "audio/ogg"},
        {".flac", "audio/flac"}, {".m4a", "audio/mp4"},  {".aac", "audio/mp4"},   {".png", "image/png"},
        {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"}, {".webp", "image/webp"}, {".gif", "image/gif"},
    };
    // The shortest endings have four characters. "Talk.M4A" is lowered to "talk.m4a" and gives
    // "audio/mp4".
    if (p.size() >= 4)
        for (const auto& [ending, mime] : table)
            if (p.ends_with(ending))
                return std::string(mime);
    return "application/octet-stream";
}

asio::awaitable<Media> reencode_audio_for_asr(Media audio, std::shared_ptr<platform::ChildTrees> trees)
{
    // A reference into audio, so it must not be used once audio is moved below. A type such as
    // "audio/webm; codecs=opus" matches by substring and skips the conversion.
    const std::string& t = audio.mime;
    if (t.find("ogg") != std::string::npos || t.find("opus") != std::string::npos ||
        t.find("webm") != std::string::npos)
        co_return audio;
    auto shared = std::make_shared<Media>(std::move(audio));
    std::function<std::string()> body = [shared, trees = std::move(trees)] {
        *shared = convert_blocking(std::move(*shared), trees);
        return std::string();
    };
    // The returned text is dropped, because convert_blocking reports a failure by handing back its
    // input.
    co_await exec::run_blocking("Convert audio", std::move(body));
    co_return std::move(*shared);
}

Json audio_part_from_bytes(std::string_view bytes)
{
    Json part = Json::object();
    part["type"] = "audio";
    part["id"] = "audio-" + stores::new_id();
    part["url"] = "data:audio/wav;base64," + tools::codec::base64_encode(bytes);
    part["mime"] = "audio/wav";
    return part;
}

}  // namespace pelunox::agent::speech_tools
