// The store core: versions, store URLs, and store_json_call over a real
// socket against the fake store (answers, errors, bearer token, the time
// limit).

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "addonstore/client.hpp"
#include "auth_pelunox/account.hpp"
#include "support/fake_addon_store.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace std::chrono_literals;
using test::FakeAddonStore;
using test::Reply;
using test::ScopedEnv;
using test::TempDir;

namespace {

// Runs one store call to its end on an event loop of its own, so a test can treat the coroutine as
// a plain function. Whatever the coroutine throws comes out of get() in the test.
addonstore::StoreAnswer call(const std::filesystem::path& data, std::string method, std::string url,
                             std::optional<Json> body = std::nullopt,
                             std::chrono::milliseconds time_limit = addonstore::kStoreTimeLimit)
{
    boost::asio::io_context io;
    auto fut = boost::asio::co_spawn(
        io, addonstore::store_json_call(data, std::move(method), std::move(url), std::move(body), time_limit),
        boost::asio::use_future);
    // The coroutine makes progress only while the loop runs, so run() has to come before get();
    // the other way round get() would wait forever.
    io.run();
    return fut.get();
}

}  // namespace

TEST(StoreCore, VersionComparison)
{
    struct Case {
        std::string a, b;
        bool gt;
    };
    // With equal leading parts the longer version wins, so 1.0.0 beats 1.0. An empty part keeps
    // its place: if it were dropped, 1..2 would read as 1.2 and beat 1.0.2. The twenty-digit
    // number is 2 to the power of 64, one more than an unsigned 64-bit integer holds, and it does
    // not count as greater than 1.
    const std::vector<Case> cases = {
        {"1.0.0", "1.0", true},  {"1.0", "1.0.0", false},     {"1.10", "1.9", true},   {"v2", "1", false},
        {"x", "", false},        {"", "0", false},            {" 2 .0", "1.9", true},  {"1.2.3-beta", "1.2.2", false},
        {"1..2", "1.0.2", false}, {"18446744073709551616", "1", false}, {"+3", "2", true}, {"1.2", "1.2", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(addonstore::version_gt(c.a, c.b), c.gt) << c.a << " > " << c.b;
}

TEST(StoreCore, ItemUrlsKeepTheNameOneSegment)
{
    // The base ends in a slash here, and the expected URLs show that it is joined to the name
    // without a second one. A slash inside the name becomes %2F, so it cannot add a path segment.
    ScopedEnv store("PELUNOX_STORE_URL", "http://127.0.0.1:9/api/addons/");
    struct Case {
        std::string name, url;
    };
    const std::vector<Case> cases = {
        {"a b", "http://127.0.0.1:9/api/addons/a%20b"},
        {"a/b", "http://127.0.0.1:9/api/addons/a%2Fb"},
        {"\xc3\xa9", "http://127.0.0.1:9/api/addons/%C3%A9"},
        {"A-._~z", "http://127.0.0.1:9/api/addons/A-._~z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(addonstore::item_url(c.name), c.url);
    // With PELUNOX_STORE_URL unset, the base is PELUNOX_MAKER_URL with /api/addons appended.
    ScopedEnv unset_store("PELUNOX_STORE_URL", std::nullopt);
    ScopedEnv maker("PELUNOX_MAKER_URL", "http://127.0.0.1:8");
    EXPECT_EQ(addonstore::store_base(), "http://127.0.0.1:8/api/addons");
}

TEST(StoreCore, JsonCallAnswersTable)
{
    FakeAddonStore store;
    TempDir data;
    struct Case {
        Reply reply;
        unsigned status;
        std::string body;
    };
    // The store's error statuses all reach the caller as 502. The error text is the trimmed body,
    // even when that body is JSON itself, or "store http N" when nothing but white space is left.
    // A successful body that is not JSON is passed on as a string, so 204 gives an empty one.
    const std::vector<Case> cases = {
        {Reply::text(404, ""), 502, R"({"ok":false,"error":"store http 404"})"},
        {Reply::text(403, "  {\"error\": \"no\"}\n"), 502, R"({"ok":false,"error":"{\"error\": \"no\"}"})"},
        {Reply::text(500, " \n\t"), 502, R"({"ok":false,"error":"store http 500"})"},
        {Reply::text(204, ""), 200, R"({"ok":true,"result":""})"},
        {Reply::text(200, "word"), 200, R"({"ok":true,"result":"word"})"},
        {Reply::json(200, R"({"a":[1,2]})"), 200, R"({"ok":true,"result":{"a":[1,2]}})"},
    };
    for (const auto& c : cases) {
        store.reply_at("/x", c.reply);
        auto a = call(data.path(), "GET", store.base() + "/x");
        EXPECT_EQ(a.status, c.status) << c.body;
        EXPECT_EQ(a.body.dump(), c.body);
    }

    // Nothing is expected to listen on port 1, so the connection itself fails. The rest of the
    // message comes from the system, hence the check of the prefix alone.
    auto unreachable = call(data.path(), "GET", "http://127.0.0.1:1/api/addons/x");
    EXPECT_EQ(unreachable.status, 502u);
    EXPECT_TRUE(unreachable.body["error"].get<std::string>().starts_with("store unreachable: "))
        << unreachable.body.dump();
}

TEST(StoreCore, BearerTokenOnlyWhenSignedIn)
{
    FakeAddonStore store;
    TempDir data;
    call(data.path(), "GET", store.base() + "/x");
    // An account file that exists but has its token at the default must count as signed out, just
    // like the missing file of the call before.
    auth_pelunox::PelunoxAuth empty_token;
    ASSERT_TRUE(auth_pelunox::save_auth(data.path(), empty_token));
    Json body = Json::object();
    body["stars"] = 5;
    call(data.path(), "POST", store.base() + "/x/rate", body);
    auth_pelunox::PelunoxAuth signed_in;
    signed_in.api_token = "tok-123";
    ASSERT_TRUE(auth_pelunox::save_auth(data.path(), signed_in));
    // The capture covers both calls made with the token, the one that succeeds and the one that
    // fails, since an error path is the likelier place for a header to be printed.
    testing::internal::CaptureStderr();
    call(data.path(), "DELETE", store.base() + "/x/comments/-1");
    call(data.path(), "GET", "http://127.0.0.1:1/api/addons/x");  // a failure, which may be logged
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("tok-123"), std::string::npos) << "the token is never logged";

    // Requests are listed in order of arrival: no account file, default token, signed in.
    auto seen = store.requests();
    ASSERT_EQ(seen.size(), 3u);  // the unreachable call never arrived
    EXPECT_FALSE(seen[0].header("authorization"));
    EXPECT_FALSE(seen[1].header("authorization"));
    EXPECT_EQ(seen[1].header("content-type").value_or(""), "application/json");
    EXPECT_EQ(seen[1].body, R"({"stars":5})");
    EXPECT_EQ(seen[2].header("authorization").value_or(""), "Bearer tok-123");
    EXPECT_EQ(seen[2].method, "DELETE");
    EXPECT_EQ(seen[2].body, "");
}

TEST(StoreCore, SlowStorePastTheTimeLimitIsUnreachable)
{
    FakeAddonStore store;
    TempDir data;
    // The delay has to stay well above the 300 ms limit given below; otherwise the 200 answer
    // could arrive first and the test would fail.
    store.reply_at("/slow", Reply::json(200, "{}").delay_head(2s));
    auto a = call(data.path(), "GET", store.base() + "/slow", std::nullopt, 300ms);
    EXPECT_EQ(a.status, 502u);
    EXPECT_TRUE(a.body["error"].get<std::string>().starts_with("store unreachable: The addon store did not respond "
                                                                  "in time."))
        << a.body.dump();
}

TEST(StoreCore, PluginMetaReadsOnlyTextValues)
{
    struct Case {
        std::string manifest;  // empty: no manifest at all
        std::string description, version;
    };
    // Each value is judged by itself: the number 1.2 as a version gives an empty version but
    // leaves the description intact. A manifest that is broken or absent gives two empty strings,
    // not an error.
    const std::vector<Case> cases = {
        {R"({"name":"kit","description":"Tools","version":"1.2.0"})", "Tools", "1.2.0"},
        {R"({"name":"kit","description":"Tools","version":1.2})", "Tools", ""},
        {R"({"name":"kit","description":null})", "", ""},
        {"{broken", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        TempDir plugin;
        if (!c.manifest.empty())
            test::write_text(plugin.path() / ".claude-plugin/plugin.json", c.manifest);
        EXPECT_EQ(addonstore::plugin_meta(plugin.path()), std::make_pair(c.description, c.version)) << c.manifest;
    }
}
