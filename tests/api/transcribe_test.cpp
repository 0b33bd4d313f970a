// POST /api/transcribe against a scripted speech gateway on 127.0.0.1, with
// Debian's ffmpeg doing the conversion.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fstream>
#include <mutex>
#include <sstream>

#include "api/multipart.hpp"
#include "api/routes.hpp"
#include "api/state.hpp"
#include "api/test_http_client.hpp"
#include "api/test_server.hpp"
#include "api/transcribe.hpp"
#include "app/app_state.hpp"
#include "stores/provider_store.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_env.hpp"

using namespace pelunox;
using namespace pelunox::api;
using pelunox::test::http_call;

namespace {

// What the gateway saw and what it answers next.
struct Gateway {
    // Held for the whole handler, which runs on the server's threads, so the fields of two
    // requests do not mix.
    std::mutex mu;
    // From the latest request. The authorization is rewritten by each one, but the model and file
    // fields change only when their part is present.
    std::string authorization, model, file_type, file_name, file_bytes;
    // Read anew for each request, so a test can change the status and answer between calls.
    unsigned status = 200;
    std::string answer = R"({"text":"hello"})";
    // Declared last and so destroyed first: its threads are joined before the mutex and strings
    // their handler uses are gone.
    std::unique_ptr<test::TestServer> server;

    Gateway()
    {
        Router r;
        (void)r.add(RouteMethod::Post, "/v1/audio/transcriptions", [this](Request& req) {
            std::lock_guard lock(mu);
            authorization = req.headers.find("authorization") ? *req.headers.find("authorization") : "";
            auto boundary = multipart_boundary(*req.headers.find("content-type"));
            auto parts = parse_multipart(req.body, *boundary);
            for (auto& p : *parts) {
                if (p.name == std::optional<std::string>("model"))
                    model = p.data;
                if (p.name == std::optional<std::string>("file")) {
                    file_type = p.content_type.value_or("");
                    file_name = p.filename.value_or("");
                    file_bytes = p.data;
                }
            }
            Response res;
            res.status = status;
            res.body = answer;
            return res;
        }, RouteOptions{.body_limit = 64 << 20});
        server = std::make_unique<test::TestServer>(std::move(r));
    }
};

// Each tuple is name, content type and data. The boundary must match the one in the caller's
// Content-Type header, and the data goes in raw, so it must not contain the boundary line itself.
// An empty type leaves the part without a Content-Type.
std::string multipart(const std::vector<std::tuple<std::string, std::string, std::string>>& parts)
{
    std::string body;
    for (const auto& [name, type, data] : parts) {
        body += "--XyZb\r\nContent-Disposition: form-data; name=\"" + name + "\"";
        if (name == "file")
            body += "; filename=\"rec\"";
        body += "\r\n";
        if (!type.empty())
            body += "Content-Type: " + type + "\r\n";
        // The blank line ends the part's headers; the line break after the data belongs to the
        // next boundary and is not part of the data.
        body += "\r\n" + data + "\r\n";
    }
    return body + "--XyZb--\r\n";
}

// Makes a one-second 440 Hz tone with ffmpeg and returns the bytes of the file, so it has to run
// while PATH still leads to ffmpeg.
std::string wav_bytes(const std::filesystem::path& dir)
{
    auto file = dir / "tone.wav";
    auto cmd = "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=1 " + file.string();
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Conversion folders left in `dir` (the test's own TMPDIR, so that other
// programs using the system temp folder at the same time do not count).
int conversion_folders(const std::filesystem::path& dir)
{
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        n += e.path().filename().string().rfind("pelunox-asr-", 0) == 0;
    return n;
}

}  // namespace

// Runs a real API server against the scripted gateway, one request after another. The steps build
// on each other: the gateway's status and answer stay as last set, the failures come after the
// successes, and the gateway is taken down at the end because nothing can reach it afterwards.
TEST(Transcribe, ForwardsConvertsAndReports)
{
    Gateway gw;
    test::TempDataDir dir;
    test::TempDir tmp;
    test::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    boost::asio::io_context io;
    auto app = ::pelunox::test::plugged_app(dir.path);
    auto state = ApiState::create(app, io.get_executor());
    {
        // The block lets go of the locked provider store before any request is sent, so that a
        // handler needing it is not kept waiting.
        auto providers = app->providers().lock();
        // The base URL ends in a slash while the gateway's route is /v1/audio/transcriptions, so a
        // request arrives only if the two are joined without a double slash.
        auto p = providers->create_provider("gateway", fmt::format("http://127.0.0.1:{}/v1/", gw.server->port), "key-1");
        ASSERT_TRUE(p);
        ASSERT_TRUE(providers->add_model(p->id, "whisper-1", "Whisper"));
        // This is the model expected when a request names none.
        ASSERT_TRUE(providers->set_model_enabled(p->id, "whisper-1", true));
    }
    auto r = router(state);
    ASSERT_TRUE(r);
    test::TestServer api(std::move(*r));
    auto post = [&](const std::string& body) {
        return http_call(api.port, "POST", "/api/transcribe", {{"Content-Type", "multipart/form-data; boundary=XyZb"}},
                         body);
    };
    // Made once, up here, because the same bytes are sent again after PATH has been changed.
    const auto wav = wav_bytes(dir.path);

    // WebM (and audio without a type) goes out unchanged; JSON answer.
    auto a = post(multipart({{"file", "", "webm-bytes"}}));
    EXPECT_EQ(a.body, R"({"ok":true,"text":"hello"})");
    EXPECT_EQ(gw.file_type, "audio/webm");
    // The upload calls its file "rec"; the gateway is sent a fixed name instead.
    EXPECT_EQ(gw.file_name, "audio");
    EXPECT_EQ(gw.file_bytes, "webm-bytes");
    EXPECT_EQ(gw.model, "whisper-1");
    EXPECT_EQ(gw.authorization, "Bearer key-1");

    // WAV is converted to Ogg/Opus; a plain-text answer is the transcript.
    gw.answer = "plain words";
    // A provider_id of blanks counts as not given, and the request still finds the gateway. The
    // model_id is passed on although "m-2" was not added to the provider.
    auto b = post(multipart({{"provider_id", "", "   "}, {"model_id", "", "m-2"}, {"file", "audio/wav", wav}}));
    EXPECT_EQ(b.body, R"({"ok":true,"text":"plain words"})");
    EXPECT_EQ(gw.file_type, "audio/ogg");
    // An Ogg stream starts with these four letters, so this shows that the bytes were converted
    // and not just relabelled.
    EXPECT_EQ(gw.file_bytes.substr(0, 4), "OggS");
    EXPECT_EQ(gw.model, "m-2");
    // The conversion's folder is already gone when the answer arrives.
    EXPECT_EQ(conversion_folders(tmp.path()), 0);

    // A JSON answer without a string "text" is answered whole.
    gw.answer = R"({"other":1})";
    // The gateway's JSON becomes a string inside the answer's JSON, hence the escaped quotes.
    EXPECT_EQ(post(multipart({{"file", "audio/ogg", "x"}})).body, R"({"ok":true,"text":"{\"other\":1}"})");

    // Without ffmpeg the recording goes out as it came.
    {
        // Copied, because setenv may invalidate the pointer getenv returned.
        std::string path = std::getenv("PATH");
        ::setenv("PATH", "/nonexistent", 1);
        gw.answer = R"({"text":"raw"})";
        EXPECT_EQ(post(multipart({{"file", "audio/wav", wav}})).body, R"({"ok":true,"text":"raw"})");
        EXPECT_EQ(gw.file_type, "audio/wav");
        EXPECT_EQ(gw.file_bytes, wav);
        ::setenv("PATH", path.c_str(), 1);
    }

    // An empty answer means that only the status is compared.
    struct Case {
        std::string body;
        unsigned status;
        std::string answer;
    };
    gw.status = 401;
    gw.answer = "bad key";
    // The gateway now refuses with 401, which only the fourth case shows, turned into a 502 that
    // quotes the status and the body. The others are answered 400 for faults in the request
    // itself: no file part, an empty file, an unknown provider, a broken body.
    const Case failures[] = {
        {multipart({{"provider_id", "", "p"}, {"model_id", "", "m"}}), 400,
         R"({"ok":false,"error":"no audio file in request"})"},
        {multipart({{"file", "audio/webm", ""}}), 400, R"({"ok":false,"error":"no audio file in request"})"},
        {multipart({{"provider_id", "", "nope"}, {"file", "", "x"}}), 400,
         R"({"ok":false,"error":"no speech gateway configured for this provider"})"},
        {multipart({{"file", "", "x"}}), 502,
         R"x({"ok":false,"error":"transcription backend returned 401 Unauthorized (bad key)"})x"},
        {"--XyZb\r\nbroken", 400, ""},
    };
    for (const auto& c : failures) {
        auto res = post(c.body);
        EXPECT_EQ(res.status, c.status) << res.body;
        if (!c.answer.empty()) {
            EXPECT_EQ(res.body, c.answer);
        }
    }
    // Only the start of the message is compared; rfind with position 0 gives 0 just when the text
    // begins with it.
    EXPECT_EQ(post("--XyZb\r\nbroken").body.rfind(R"({"ok":false,"error":"bad multipart: )", 0), 0u);
    // Not multipart at all.
    auto plain = http_call(api.port, "POST", "/api/transcribe", {{"Content-Type", "application/json"}}, "{}");
    EXPECT_EQ(plain.status, 400);
    // Too large for the route's own limit: answered before the body is sent
    // (as a client that asks "Expect: 100-continue" sees it).
    {
        // A raw socket is used because http_call would send a body along with the head.
        boost::asio::io_context cio;
        boost::asio::ip::tcp::socket sock(cio);
        sock.connect({boost::asio::ip::make_address("127.0.0.1"), api.port});
        // The announced length is one byte over the limit, the smallest that must be refused.
        std::string head = fmt::format(
            "POST /api/transcribe HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=XyZb\r\n"
            "Content-Length: {}\r\nExpect: 100-continue\r\n\r\n",
            kTranscribeBodyLimit + 1);
        boost::asio::write(sock, boost::asio::buffer(head));
        boost::beast::flat_buffer buf;
        boost::beast::http::response<boost::beast::http::string_body> big;
        // Were the server to ask for the body, its 100 Continue would be the response read here
        // and the 413 check would fail.
        boost::beast::http::read(sock, buf, big);
        EXPECT_EQ(big.result_int(), 413);
        EXPECT_NE(big.body().find("too large"), std::string::npos);
    }

    // The gateway gone.
    unsigned short gone_port = gw.server->port;
    // Ends the server and closes its listener, so the next forward finds nothing listening on the
    // port.
    gw.server.reset();
    (void)gone_port;
    auto down = post(multipart({{"file", "", "x"}}));
    EXPECT_EQ(down.status, 502);
    // What follows the prefix is the reason for the failed connection, so it is left out of the
    // comparison.
    EXPECT_EQ(down.body.rfind(R"({"ok":false,"error":"transcription backend unavailable: )", 0), 0u) << down.body;
}
