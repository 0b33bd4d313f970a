#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <random>

#include "agent/exec/exec_download.hpp"
#include "guard/guard.hpp"
#include "support/nginx_peer.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"
#include "trauma_download/download.hpp"

namespace pelunox::trauma_download {
namespace {

namespace sfs = std::filesystem;
using test::Reply;
using test::ScriptedServer;

template <typename T>
T run(boost::asio::awaitable<T> work)
{
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
    io.run();
    return done.get();
}

std::string random_bytes(size_t n)
{
    std::mt19937 gen(42);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen());
    return s;
}

Options quick(std::string url, sfs::path path)
{
    Options o;
    o.url = std::move(url);
    o.path = path.string();
    o.backoff_unit = std::chrono::milliseconds(10);
    return o;
}

std::string done_text(const std::string& url, const sfs::path& path, size_t n)
{
    return "Downloaded " + url + " -> " + path.string() + " (" + std::to_string(n) + " bytes)";
}

class Nginx : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        nginx = new test::NginxPeer();
        nginx->put("data.bin", body());
    }
    static void TearDownTestSuite() { delete nginx; }
    static const std::string& body()
    {
        static std::string b = random_bytes(1 << 20);
        return b;
    }
    void SetUp() override { ASSERT_TRUE(nginx->ready()) << "nginx did not start"; }
    static test::NginxPeer* nginx;
    test::TempDir dir;
};
test::NginxPeer* Nginx::nginx = nullptr;

TEST_F(Nginx, FreshDownloadsAndResumedPartialFiles)
{
    const std::string url = nginx->url("data.bin");
    const auto target = dir.path() / "sub" / "data.bin";
    const auto part = sfs::path(target.string() + ".part");
    struct Case {
        const char* name;
        std::optional<std::string> part;    // left by an earlier attempt
        std::optional<std::string> target;  // an unrelated file already there
        std::optional<bool> resume;
    };
    std::vector<Case> cases = {
        {"fresh", {}, {}, {}},
        {"partial file continued (206)", body().substr(0, 1000), {}, {}},
        {"complete partial file (416)", body(), {}, {}},
        {"unrelated file at the destination is replaced, not appended to", {}, std::string("older text"), {}},
        {"longer partial file than the server's (416) starts over", body() + "tail", {}, {}},
        {"resume off rewrites", body().substr(0, 1000), {}, false},
    };
    for (const auto& c : cases) {
        sfs::remove_all(dir.path() / "sub");
        if (c.part)
            test::write_text(part, *c.part);
        if (c.target)
            test::write_text(target, *c.target);
        Options o = quick(url, target);
        o.resume = c.resume;
        auto got = run(download_with_options(std::move(o)));
        ASSERT_TRUE(got) << c.name << ": " << got.error().message();
        EXPECT_EQ(*got, done_text(url, target, body().size())) << c.name;
        EXPECT_TRUE(test::read_text(target) == body()) << c.name;
        EXPECT_FALSE(sfs::exists(part)) << c.name;
    }
}

TEST(ScriptedDownload, RetriesRangesAndStalls)
{
    ScriptedServer server;
    test::TempDir dir;
    const std::string full = random_bytes(5000);
    const auto target = dir.path() / "f.bin";
    const auto part = sfs::path(target.string() + ".part");

    // Three failures, then the file: four attempts.
    for (int i = 0; i < 3; ++i)
        server.push(Reply::text(503, "busy"));
    server.push(Reply::text(200, full, "application/octet-stream").content_length());
    auto got = run(download_with_options(quick(server.url("/f"), target)));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(server.request_count(), 4u);
    EXPECT_TRUE(test::read_text(target) == full);

    // A server that ignores Range: the partial file starts over.
    test::write_text(part, full.substr(0, 1000));
    server.push(Reply::text(200, full, "application/octet-stream").content_length());
    got = run(download_with_options(quick(server.url("/f"), target)));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, done_text(server.url("/f"), target, full.size()));
    EXPECT_EQ(server.requests().back().header("Range"), "bytes=1000-");
    EXPECT_TRUE(test::read_text(target) == full);

    // A 206 that is not the rest of this file is not appended.
    test::write_text(part, full.substr(0, 50));
    server.push(Reply::text(206, full.substr(0, 100)).header("Content-Range", "bytes 0-99/5000").content_length());
    server.push(Reply::text(200, full, "application/octet-stream").content_length());
    got = run(download_with_options(quick(server.url("/f"), target)));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(test::read_text(target) == full);
    EXPECT_FALSE(server.requests().back().header("Range"));

    // A stalled answer fails its attempt; the next one continues it.
    sfs::remove(target);
    server.push(
        Reply::text(200, full.substr(0, 2000), "application/octet-stream").header("Content-Length", "5000").hang());
    server.push(Reply::text(206, full.substr(2000), "application/octet-stream")
                    .header("Content-Range", "bytes 2000-4999/5000")
                    .content_length());
    Options o = quick(server.url("/f"), target);
    o.stall_limit = std::chrono::milliseconds(300);
    got = run(download_with_options(std::move(o)));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, done_text(server.url("/f"), target, full.size()));
    EXPECT_EQ(server.requests().back().header("Range"), "bytes=2000-");
    EXPECT_TRUE(test::read_text(target) == full);

    // No retries: one attempt and its reason.
    server.push(Reply::text(404, "no"));
    Options once = quick(server.url("/missing"), dir.path() / "m.bin");
    once.retries = 0;
    got = run(download_with_options(std::move(once)));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "download failed after 1 attempts: server returned HTTP 404 Not Found");
}

TEST(ScriptedDownload, OtherMethodsHeadersAndEmptyBodies)
{
    ScriptedServer server;
    test::TempDir dir;
    server.push(Reply::text(201, "created"));
    Options post = quick(server.url("/p"), dir.path() / "out.txt");
    post.method = "post";
    post.body = "{\"a\":1}";
    post.headers = {{"Accept", "text/plain"}, {"X-Key", "v"}};
    post.accept = "application/json";
    auto got = run(download_with_options(std::move(post)));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got,
              "Downloaded " + server.url("/p") + " -> " + (dir.path() / "out.txt").string() + " (7 bytes, HTTP 201)");
    EXPECT_EQ(test::read_text(dir.path() / "out.txt"), "created");
    auto r = server.requests().back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, "{\"a\":1}");
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("X-Key"), "v");

    server.push(Reply::text(500, "no"));
    Options options = quick(server.url("/o"), dir.path() / "o.txt");
    options.method = "OPTIONS";
    got = run(download_with_options(std::move(options)));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "server returned HTTP 500 Internal Server Error");
    EXPECT_EQ(server.requests().back().method, "GET");
    EXPECT_EQ(server.request_count(), 2u);

    // An empty body is a file of 0 bytes, except for the browser runtime's
    // installer.
    server.on_request([](const test::Received&) { return Reply::text(200, "").content_length(); });
    got = run(download_with_options(quick(server.url("/e"), dir.path() / "empty")));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, done_text(server.url("/e"), dir.path() / "empty", 0));
    Options webview = quick(server.url("/e"), dir.path() / "WebView2Setup.exe");
    webview.retries = 1;
    got = run(download_with_options(std::move(webview)));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "download failed after 2 attempts: downloaded file too small");
}

TEST(ScriptedDownload, OnlyWebAddressesAndGatedPaths)
{
    ScriptedServer server;
    test::TempDir dir;
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
        auto got = run(download_with_options(quick(url, dir.path() / "x")));
        ASSERT_FALSE(got) << url;
        EXPECT_EQ(got.error().message(), "unsupported address: only http and https URLs can be downloaded");
    }
    server.on_request([](const test::Received&) { return Reply::redirect(302, "file:///etc/passwd"); });
    Options redirected = quick(server.url("/r"), dir.path() / "x");
    redirected.retries = 0;
    auto got = run(download_with_options(std::move(redirected)));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message().starts_with("download failed after 1 attempts: ")) << got.error().message();
    EXPECT_FALSE(sfs::exists(dir.path() / "x"));

    // Through the tool's route: relative paths land in the working folder,
    // and the guard's gate holds the destination.
    server.on_request([](const test::Received&) { return Reply::text(200, "hello").content_length(); });
    auto work = dir.path() / "work";
    sfs::create_directories(work);
    auto g = guard::Guard::compile_from_json("{}", guard::Here{std::nullopt, work});
    ASSERT_TRUE(g);
    auto guard = std::make_shared<const guard::Guard>(std::move(*g));
    auto tools = [&] {
        tools::Tools t = tools::Tools::make({work, std::nullopt}, nullptr, "s", "m").with_guard(guard);
        t.guard_policy = guard::Policy::Deny;
        return t;
    };
    std::string inside =
        run(agent::exec::download_route(tools(), Json{{"url", server.url("/h")}, {"path", "in/h.txt"}}));
    EXPECT_EQ(inside, done_text(server.url("/h"), work / "in/h.txt", 5));
    EXPECT_EQ(test::read_text(work / "in" / "h.txt"), "hello");
    // (The temporary folder is no place outside for the guard: a folder
    // elsewhere is.)
    test::TempDir far(test::outside_the_temp_folder());
    auto outside = far.path() / "outside.txt";
    std::string refused = run(agent::exec::download_route(
        tools(), Json{{"url", server.url("/h")}, {"path", outside.string()}, {"retries", 0}}));
    EXPECT_TRUE(refused.starts_with("Error: \u26d4 the guard refused writing \"" + outside.string() + "\"")) << refused;
    EXPECT_FALSE(sfs::exists(outside));
    EXPECT_EQ(server.request_count(), 2u);  // the redirect and the one inside
}

TEST(DownloadArgs, OnlyTypedValuesPass)
{
    auto o = agent::exec::download_options(Json{{"url", "u"},
                                                {"path", "p"},
                                                {"headers", {{"A", "x"}, {"B", 5}}},
                                                {"retries", 2},
                                                {"resume", "true"},
                                                {"method", "get"}});
    EXPECT_EQ(o.headers, (std::map<std::string, std::string>{{"A", "x"}}));
    EXPECT_EQ(o.retries, 2u);
    EXPECT_FALSE(o.resume);
    EXPECT_EQ(o.method, "get");
    EXPECT_EQ(resolve_path("a/b", sfs::path("/base")), sfs::path("/base/a/b"));
    EXPECT_EQ(resolve_path("/abs", sfs::path("/base")), sfs::path("/abs"));
    EXPECT_EQ(resolve_path("rel", std::nullopt), sfs::path("rel"));
}

}  // namespace
}  // namespace pelunox::trauma_download
