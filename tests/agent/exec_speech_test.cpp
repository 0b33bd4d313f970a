// The speech, OCR, transcription and image tools against a scripted gateway
// on 127.0.0.1: gateway lookup, media loading (data URLs, addresses, local
// files behind the guard), audio conversion with the real ffmpeg, the four
// requests on the wire and every kind of failure text.

#include <gtest/gtest.h>

#include <cstdlib>

#include "agent/speech/speech_media.hpp"
#include "exec_fixture_test.hpp"
#include "guard/guard.hpp"
#include "models/provider.hpp"
#include "stores/provider_store.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"
#include "tools/codec.hpp"

namespace pelunox::agent::testing {
namespace {

using namespace speech_tools;
using test::Received;
using test::Reply;
using test::ScriptedServer;

// Shared by the tests that need an image whose decoded bytes start with the PNG signature.
constexpr const char* kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

template <typename T>
T run_coro(boost::asio::awaitable<T> work)
{
    // A context of its own lets a test call a coroutine without a tool object. `run` returns when
    // the work is finished, so `get` does not wait; it hands over the result or rethrows the
    // exception.
    boost::asio::io_context io;
    auto f = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
    io.run();
    return f.get();
}

// A turn whose provider's gateway is the scripted server.
struct SpeechFixture : ExecFixture {
    // `TMPDIR` points into the fixture's own folder, so files left by a conversion can be told
    // from those of other processes. The base class is built first, which is why `dir` is usable
    // here.
    SpeechFixture() : tmp("TMPDIR", (dir.path() / "tmp").string())
    {
        // The folder has to exist even if nothing is converted, because `is_empty` throws on a
        // missing path.
        std::filesystem::create_directories(dir.path() / "tmp");
        auto p = state->providers().lock()->create_provider("gw", gateway.url("/v1/"), "sk-gw");
        EXPECT_TRUE(p);
        // The calls find the gateway through this provider id; the model name below reappears in
        // the request bodies.
        env.config.provider_id = p->id;
        env.config.model = "m-speech";
    }

    Received only_request()
    {
        auto r = gateway.requests();
        EXPECT_EQ(r.size(), 1u);
        // `EXPECT_EQ` does not stop the test, so an empty request is returned instead of reading
        // past the end of the list.
        return r.empty() ? Received{} : r[0];
    }

    // No conversion leaves a file behind.
    bool temp_clean() const { return std::filesystem::is_empty(dir.path() / "tmp"); }

    ScriptedServer gateway;
    test::ScopedEnv tmp;
};

TEST(ExecSpeech, GatewayAndMimeTables)
{
    struct G {
        std::string base, key, tools_base, tools_key;
        std::string want_base, want_key;
    };
    const std::vector<G> gateways = {
        {"https://h/v1/", "k", "", "", "https://h", "k"},
        {"https://h/v1", "k", "  ", " ", "https://h", "k"},
        {"https://h/", "k", "", "", "https://h", "k"},
        {"https://h/V1", "k", "", "", "https://h/V1", "k"},
        {"https://h/api/v1", "k", "", "", "https://h/api", "k"},
        {"https://h/v1/v1", "k", "", "", "https://h/v1", "k"},
        {"https://h/v1", "k", " https://t/v1// ", " tk", "https://t", " tk"},
        {"/v1", "", "", "", "", ""},
        {"", "", "", "", "", ""},
    };
    for (const auto& g : gateways) {
        models::Provider p;
        p.base_url = g.base;
        p.api_key = g.key;
        p.tools_base_url = g.tools_base;
        p.tools_key = g.tools_key;
        auto gw = speech_gateway(p);
        EXPECT_EQ(gw.base, g.want_base) << g.base << " | " << g.tools_base;
        EXPECT_EQ(gw.key, g.want_key) << g.base;
    }
    // Extensions are compared without regard to case but as a whole, so `.gi` is not taken for
    // `gif`. Unknown and empty paths get the generic type.
    const std::vector<std::pair<std::string, std::string>> mimes = {
        {"a.wav", "audio/wav"},   {"song.MP3", "audio/mpeg"}, {"x.ogg", "audio/ogg"},   {"x.opus", "audio/ogg"},
        {"x.flac", "audio/flac"}, {"x.m4a", "audio/mp4"},     {"x.aac", "audio/mp4"},   {"p.PNG", "image/png"},
        {"p.jpg", "image/jpeg"},  {"p.jpeg", "image/jpeg"},   {"p.webp", "image/webp"}, {"p.gif", "image/gif"},
        {"a.gz", "application/octet-stream"}, {".gi", "application/octet-stream"}, {"", "application/octet-stream"},
    };
    for (const auto& [path, mime] : mimes)
        EXPECT_EQ(mime_for_path(path), mime) << path;
}

TEST(ExecSpeech, MediaFromDataUrlsAndAddresses)
{
    ScriptedServer media;
    // No tools object is passed, so this helper covers data URLs and addresses only.
    auto fetch = [](std::string source, Gateway gw = {}) {
        return run_coro(fetch_media_bytes(std::move(source), std::move(gw), MediaKind::Image, nullptr));
    };
    auto png = fetch(std::string("data:image/png;base64,") + kPngBase64);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->mime, "image/png");
    EXPECT_TRUE(png->bytes.starts_with("\x89PNG"));
    auto plain = fetch("data:,QUJD");  // an empty header, Base64 payload all the same
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->mime, "");
    EXPECT_EQ(plain->bytes, "ABC");
    // The data test comes first: "://" inside a data URL is not fetched.
    EXPECT_EQ(fetch("data:text/plain;base64").error().message(), "Malformed data URL");
    // The `://` sits in the payload, so the error must come from Base64 decoding and not from a
    // fetch.
    EXPECT_TRUE(fetch("data:text/plain,hello world://x").error().message().starts_with("Failed to decode data URL: "));

    // Replies are handed out in the order they are pushed, so each one is queued before the fetch
    // that uses it.
    media.push(Reply::text(404, "gone"));
    EXPECT_EQ(fetch(media.url("/a.png")).error().message(),
              "Failed to fetch media (404 Not Found): " + media.url("/a.png"));
    Reply bare;
    // This reply is given no content type, which leads to the generic type below.
    bare.pieces = {"RAW"};
    bare.chunked = false;
    media.push(bare);
    auto untyped = fetch(media.url("/b"));
    ASSERT_TRUE(untyped);
    EXPECT_EQ(untyped->mime, "application/octet-stream");
    EXPECT_EQ(untyped->bytes, "RAW");
    media.push(Reply::text(200, "img", "image/png; q=1"));
    // The type is passed on with its parameter, so code that compares types has to allow for one.
    EXPECT_EQ(fetch(media.url("/c")).value().mime, "image/png; q=1");

    // The gateway key goes to the gateway's own origin only.
    media.push(Reply::text(200, "x", "image/png"));
    media.push(Reply::text(200, "x", "image/png"));
    ASSERT_TRUE(fetch(media.url("/own.png"), Gateway{media.url(), "sk-gw"}));
    ASSERT_TRUE(fetch(media.url("/other.png"), Gateway{"http://127.0.0.2:1", "sk-gw"}));
    auto reqs = media.requests();
    // Data URLs cause no request, which leaves five: three plain fetches, then the two with a key
    // at indexes 3 and 4. Both go to the same server; only the gateway named beside them differs.
    ASSERT_EQ(reqs.size(), 5u);
    EXPECT_EQ(reqs[3].header("Authorization"), "Bearer sk-gw");
    EXPECT_FALSE(reqs[4].header("Authorization"));
}

// A source whose backslash ends the authority ("http://other\@gateway/x")
// is the other host's, as the HTTP client connects: the gateway's key never
// goes there, given directly or as the gateway's own redirect.
TEST(ExecSpeech, GatewayKeyStaysWithTheHostConnectedTo)
{
    struct Case {
        const char* tool;
        const char* arg;
        bool by_redirect;
    };
    const Case cases[] = {
        {"transcribe_audio", "audio_url", false},
        {"transcribe_audio", "audio_url", true},
        {"ocr_image", "image_url", false},
        {"ocr_image", "image_url", true},
    };
    for (const auto& c : cases) {
        SpeechFixture f;
        ScriptedServer other;
        const std::string gateway_host = f.gateway.url().substr(std::string_view("http://").size());
        const std::string other_host = other.url().substr(std::string_view("http://").size());
        const std::string disguised = "http://" + other_host + "\\@" + gateway_host + "/a.wav";
        other.push(Reply::text(200, "RIFF", "audio/wav"));
        std::string source = disguised;
        if (c.by_redirect) {
            // Here the first request rightly goes to the gateway, and the question is what happens
            // to the key on the next hop.
            f.gateway.push(Reply::redirect(302, disguised));
            source = f.gateway.url("/moved.wav");
        }
        // The answer is ignored, as only the requests seen by the two servers count.
        f.call(c.tool, Json{{c.arg, source}});
        std::string label = std::string(c.tool) + (c.by_redirect ? " by redirect" : " directly");
        for (const auto& r : other.requests())
            EXPECT_FALSE(r.header("Authorization")) << label << ": the key went to " << other_host;
        // Only a direct source must reach the other server. After a redirect the test accepts that
        // it is not followed, as long as no key arrives there.
        if (!c.by_redirect) {
            ASSERT_EQ(other.request_count(), 1u) << label;
            // The backslash arrives as a slash, so the rest of the disguised address becomes the
            // path.
            EXPECT_EQ(other.requests()[0].target, "/@" + gateway_host + "/a.wav") << label;
        }
        // The gateway only ever sees its own address asked for, or the tool's call.
        for (const auto& r : f.gateway.requests())
            if (r.method == "GET")
                EXPECT_EQ(r.target, "/moved.wav") << label;
    }
}

TEST(ExecSpeech, LocalMediaPassesTheGuardAndTypeCheck)
{
    test::TempDir dir;
    auto bytes = tools::codec::base64_decode(kPngBase64).value();
    test::write_text(dir.path() / "work" / "shot.PNG", bytes);
    test::write_text(dir.path() / "work" / "notes.txt", "secret notes");
    test::TempDir far(test::outside_the_temp_folder());
    // Same image bytes and a matching extension, so the type check cannot be the reason for the
    // refusal.
    test::write_text(far.path() / "outside.png", bytes);
    auto g = guard::Guard::compile_from_json("{}", guard::Here{std::nullopt, dir.path() / "work"});
    ASSERT_TRUE(g);
    tools::Tools t = tools::Tools::make({dir.path() / "work", std::nullopt}, nullptr, "s", "m")
                         .with_guard(std::make_shared<const guard::Guard>(std::move(*g)));
    // Set before the copy below, which is shared as const and cannot be changed afterwards.
    t.guard_policy = guard::Policy::Deny;
    auto shared = std::make_shared<const tools::Tools>(t);
    auto fetch = [&](std::string source, MediaKind kind, std::shared_ptr<const tools::Tools> tools) {
        return run_coro(fetch_media_bytes(std::move(source), {}, kind, std::move(tools)));
    };

    auto ok = fetch("shot.PNG", MediaKind::Image, shared);  // relative to the working directory
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(ok->bytes, bytes);
    EXPECT_EQ(ok->mime, "image/png");
    EXPECT_EQ(fetch("notes.txt", MediaKind::Image, shared).error().message(),
              "Failed to read local file notes.txt: not an image file");
    // The file that loaded as an image is refused as audio, so the expected kind decides and not
    // the file alone.
    EXPECT_EQ(fetch("shot.PNG", MediaKind::Audio, shared).error().message(),
              "Failed to read local file shot.PNG: not an audio file");
    std::string outside = (far.path() / "outside.png").string();
    // The guard's own text comes through without the `Failed to read local file` prefix.
    EXPECT_TRUE(
        fetch(outside, MediaKind::Image, shared).error().message().starts_with("\u26d4 the guard refused reading"));
    // Only the start is compared, since the reason after it is not fixed by this test.
    EXPECT_TRUE(fetch("missing.png", MediaKind::Image, shared).error().message().starts_with(
        "Failed to read local file missing.png: "));
    // Without a tools object there is no guard to ask, so a local file is refused even though it
    // exists.
    EXPECT_EQ(fetch("shot.PNG", MediaKind::Image, nullptr).error().message(),
              "Failed to read local file shot.PNG: local files cannot be read here");
}

TEST(ExecSpeech, TextToSpeechOnTheWire)
{
    SpeechFixture f;
    f.gateway.push(Reply::text(200, "RIFFWAVE", "audio/wav"));
    // A blank voice counts as none given, and the request carries the default `farsi`.
    auto r = f.call("text_to_speech", R"({"text":"Salam","voice":"  "})");
    EXPECT_EQ(r.observation, "Audio generated. Playable below.");
    auto req = f.only_request();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/v1/audio/speech");
    EXPECT_EQ(req.header("Authorization"), "Bearer sk-gw");
    EXPECT_EQ(req.body, R"({"model":"m-speech","input":"Salam","voice":"farsi"})");
    ASSERT_TRUE(r.extra_part);
    const Json& part = *r.extra_part;
    EXPECT_EQ(part.at("type"), "audio");
    EXPECT_TRUE(part.at("id").get<std::string>().starts_with("audio-"));
    // The audio is embedded in the part itself: the 8 bytes of `RIFFWAVE` become 12 Base64
    // characters, the last one padding.
    EXPECT_EQ(part.at("url"), "data:audio/wav;base64,UklGRldBVkU=");
    EXPECT_EQ(part.at("mime"), "audio/wav");

    // A gateway without voices gets the request once more without one.
    SpeechFixture g;
    // The 404 triggers the second attempt; the two bodies below differ only in the missing
    // `voice`.
    g.gateway.push(Reply::text(404, "no voice"));
    g.gateway.push(Reply::text(200, "RIFF"));
    EXPECT_EQ(g.call("text_to_speech", R"({"text":"Hi","voice":"nova"})").observation,
              "Audio generated. Playable below.");
    auto reqs = g.gateway.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].body, R"({"model":"m-speech","input":"Hi","voice":"nova"})");
    EXPECT_EQ(reqs[1].body, R"({"model":"m-speech","input":"Hi"})");
}

TEST(ExecSpeech, FailureTexts)
{
    struct Case {
        std::string tool;
        std::string args;
        std::vector<Reply> replies;
        std::string expected;
    };
    // Rows without replies must fail before anything is sent. After two 404 answers the body of
    // the second is reported. A 200 with plain JSON fails because the image route looks for
    // `data:` lines, and `[DONE]` does not replace the event quoted in the error.
    const std::vector<Case> cases = {
        {"text_to_speech", R"({"text":"  "})", {}, "text_to_speech error: empty 'text'."},
        {"ocr_image", R"({"image_url":5})", {}, "ocr_image error: empty 'image_url'."},
        {"transcribe_audio", "{}", {}, "transcribe_audio error: empty 'audio_url'."},
        {"generate_image", R"({"prompt":""})", {}, "generate_image error: empty 'prompt'."},
        {"text_to_speech", R"({"text":"x"})", {Reply::text(404, "a"), Reply::text(404, "b")},
         "text_to_speech error: backend returned 404 Not Found (b)."},
        {"generate_image", R"({"prompt":"x"})", {Reply::text(502, "")},
         "generate_image error: backend returned 502 Bad Gateway ()."},
        {"ocr_image", R"({"image_url":"data:image/png"})", {}, "ocr_image error: Malformed data URL"},
        {"generate_image", R"({"prompt":"cat"})", {Reply::text(200, "{\"data\":[{\"url\":\"u\"}]}\n")},
         "generate_image error: no data event in stream"},
        {"generate_image", R"({"prompt":"cat"})", {Reply::text(200, "data: {\"data\":[],\"id\":1}\n\ndata: [DONE]\n")},
         R"(generate_image error: no image in response ({"data":[],"id":1}))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool + " " + c.args);
        SpeechFixture f;
        for (const auto& r : c.replies)
            f.gateway.push(r);
        auto out = f.call(c.tool, c.args);
        EXPECT_EQ(out.observation, c.expected);
        EXPECT_FALSE(out.extra_part);
        // Equal counts show that every scripted reply was used and that no further attempt was
        // made, for instance after the 502.
        EXPECT_EQ(f.gateway.request_count(), c.replies.size());
    }

    // No gateway is reported first, naming the kind, whatever the input.
    ExecFixture none;
    // An address of blanks leaves the provider without a gateway.
    auto p = none.state->providers().lock()->create_provider("plain", "  ", "k");
    none.env.config.provider_id = p->id;
    // The arguments are empty too, which would give the `audio_url` error if the gateway were not
    // looked up first.
    EXPECT_EQ(none.call("transcribe_audio", "{}").observation,
              "asr error: no speech gateway configured for this provider.");

    // Nobody listening.
    SpeechFixture closed;
    (void)closed.state->providers().lock()->update_provider(closed.env.config.provider_id,
                                                           {{"tools_base_url", Json("http://127.0.0.1:9")}});
    // The tools address takes precedence over the base URL, so the scripted server is bypassed.
    // Only the start is compared, as the connection error in the brackets depends on the system.
    EXPECT_TRUE(closed.call("text_to_speech", R"({"text":"x"})")
                    .observation.starts_with("text_to_speech error: TTS backend unavailable ("));
}

TEST(ExecSpeech, OcrSendsTheImageAsAForm)
{
    SpeechFixture f;
    f.gateway.push(Reply::json(200, R"({"text":"HELLO"})"));
    auto r = f.call("ocr_image", Json{{"image_url", std::string("data:image/png;base64,") + kPngBase64}});
    EXPECT_EQ(r.observation, R"({"text":"HELLO"})");  // returned as it came
    EXPECT_FALSE(r.extra_part);
    auto req = f.only_request();
    EXPECT_EQ(req.target, "/v1/ocr");
    EXPECT_EQ(req.header("Authorization"), "Bearer sk-gw");
    // The blank line separates the part's headers from its value, so the match covers name and
    // content together.
    auto model = req.body.find("name=\"model\"\r\n\r\nm-speech\r\n");
    // The signature after the headers shows that the decoded bytes are sent, not Base64 text, and
    // that the type comes from the data URL.
    auto image = req.body.find("name=\"image\"; filename=\"image\"\r\nContent-Type: image/png\r\n\r\n\x89PNG");
    // A failed search gives the largest `size_t`, which would make the order check below
    // meaningless.
    ASSERT_NE(model, std::string::npos) << req.body;
    ASSERT_NE(image, std::string::npos) << req.body;
    EXPECT_LT(model, image);
}

// A second of a sine tone as WAV, made by ffmpeg.
std::string make_wav(const std::filesystem::path& path)
{
    // The path stands in single quotes for the shell, so it must not contain one itself. `-y` lets
    // ffmpeg overwrite without asking.
    std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=1 -ar 16000 '" +
                      path.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return test::read_text(path);
}

TEST(ExecSpeech, TranscriptionConvertsAudioWithFfmpeg)
{
    SpeechFixture f;
    std::string wav = make_wav(f.work / "voice.wav");
    // One second at 16000 samples is far more than 1000 bytes, so an empty or broken file stops
    // the test here.
    ASSERT_GT(wav.size(), 1000u);
    f.gateway.push(Reply::json(200, R"({"text":"hello there","lang":"en"})"));
    auto r = f.call("transcribe_audio", R"({"audio_url":"voice.wav"})");
    // Only `text` is taken from a JSON answer; `lang` does not appear.
    EXPECT_EQ(r.observation, "Transcript:\nhello there");
    auto req = f.only_request();
    EXPECT_EQ(req.target, "/v1/audio/transcriptions");
    // `OggS` opens every Ogg page, so the WAV file was really converted and not just relabelled.
    auto file = req.body.find("name=\"file\"; filename=\"audio\"\r\nContent-Type: audio/ogg\r\n\r\nOggS");
    EXPECT_NE(file, std::string::npos);
    EXPECT_LT(req.body.find("name=\"model\""), file);
    // Checked before the second fixture points `TMPDIR` at its own folder.
    EXPECT_TRUE(f.temp_clean());

    // WebM (with a codec parameter) goes up as it came; a plain answer is the transcript.
    SpeechFixture g;
    g.gateway.push(Reply::text(200, " plain words \n"));
    // The payload is not real WebM, so an attempt to convert it could not produce these bytes. The
    // type must be recognised despite its `codecs` parameter.
    std::string webm = "data:audio/webm;codecs=opus;base64," + tools::codec::base64_encode("WEBMDATA");
    EXPECT_EQ(g.call("transcribe_audio", Json{{"audio_url", webm}}).observation, "Transcript:\n plain words \n");
    auto body = g.only_request().body;
    EXPECT_NE(body.find("name=\"file\"; filename=\"audio\"\r\nContent-Type: audio/webm"), std::string::npos) << body;
    EXPECT_NE(body.find("\r\n\r\nWEBMDATA\r\n"), std::string::npos) << body;
}

TEST(ExecSpeech, TranscriptionWithoutFfmpegUploadsTheOriginal)
{
    SpeechFixture f;
    // Has to come before `PATH` is replaced, because making the tone needs ffmpeg.
    std::string wav = make_wav(f.work / "voice.wav");
    // The folder is never created, so no program is found through it. The variable below is
    // cleared as well, so that it cannot name an ffmpeg either.
    test::ScopedEnv path("PATH", (f.dir.path() / "empty-bin").string());
    test::ScopedEnv ffmpeg("PELUNOX_FFMPEG_PATH", std::nullopt);
    f.gateway.push(Reply::text(200, "ok"));
    EXPECT_EQ(f.call("transcribe_audio", R"({"audio_url":"voice.wav"})").observation, "Transcript:\nok");
    auto body = f.only_request().body;
    // A missing converter is not an error: the original bytes go up with their own type.
    EXPECT_NE(body.find("Content-Type: audio/wav\r\n\r\nRIFF"), std::string::npos);
    EXPECT_TRUE(f.temp_clean());
}

TEST(ExecSpeech, ImageGenerationReadsTheEventStream)
{
    struct Case {
        std::string stream;
        std::string url;
    };
    // Within one item `url` wins over `b64_json`, and of several usable events the last one wins.
    // Lines that are empty or not JSON are skipped, and each `data:` line counts without waiting
    // for a blank line. The image type is read from the start of the Base64 text: `/9j/` is JPEG,
    // `UklGR` WebP and `iVBOR` PNG.
    const std::vector<Case> cases = {
        {"data: {\"data\":[{\"url\":\"https://img/1.png\",\"b64_json\":\"AAAA\"}]}\n\ndata: [DONE]\n\n",
         "https://img/1.png"},
        {"event: x\r\ndata: {\"data\":[{\"b64_json\":\"/9j/AAAA\"}]}\r\n\r\n", "data:image/jpeg;base64,/9j/AAAA"},
        {"data: {\"data\":[{\"b64_json\":\"UklGRxx\"}]}\ndata: not json\ndata: \n", "data:image/webp;base64,UklGRxx"},
        {"data: {\"data\":[{\"url\":\"first\"}]}\ndata: {\"data\":[{\"b64_json\":\"iVBOR\"}]}\n",
         "data:image/png;base64,iVBOR"},
    };
    for (const auto& c : cases) {
        SpeechFixture f;
        f.gateway.push(Reply::text(200, c.stream, "text/event-stream"));
        auto r = f.call("generate_image", R"({"prompt":"a cat","size":" "})");
        EXPECT_EQ(r.observation, "Image generated. Shown below.");
        // Stops here if there is no part, since the following lines dereference it.
        ASSERT_TRUE(r.extra_part);
        EXPECT_EQ(r.extra_part->size(), 3u);
        EXPECT_TRUE(r.extra_part->at("id").get<std::string>().starts_with("image-"));
        EXPECT_EQ(r.extra_part->at("url"), c.url);
        auto req = f.only_request();
        EXPECT_EQ(req.target, "/v1/images/generations");
        EXPECT_EQ(req.header("Accept"), "text/event-stream");
        // A blank size is sent as `null` and not left out.
        EXPECT_EQ(req.body, R"({"model":"m-speech","prompt":"a cat","size":null,"n":1})");
    }
}

}  // namespace
}  // namespace pelunox::agent::testing
