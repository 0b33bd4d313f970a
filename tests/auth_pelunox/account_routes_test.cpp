// The account's status (with the one-time profile backfill), sign-out and
// language endpoints, against a fake maker service.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "api/listener.hpp"
#include "api/server.hpp"
#include "maker_addresses/maker_call.hpp"
#include "maker_api.hpp"

namespace pelunox::test {
namespace {

TEST(AccountStatus, SignedOutAndSignedIn)
{
    MakerApi api;
    EXPECT_EQ(api.json("GET", "/api/pelunox/status"), Json::parse(R"({"logged_in": false, "phone": "",
        "base_url": "", "user_id": null, "logged_in_at": null, "language": "", "display_name": "", "email": ""})"));
    api.sign_in(R"({"api_token": "tok", "refresh_token": "ref", "phone": "+1", "user_id": 5, "display_name": "Kim",
        "logged_in_at": "2026-01-02T03:04:05+00:00", "base_url": "b", "language": "fa", "email": "k@e.x"})");
    Json status = api.json("GET", "/api/pelunox/status");
    EXPECT_EQ(status, Json::parse(R"({"logged_in": true, "phone": "+1", "base_url": "b", "user_id": 5,
        "logged_in_at": "2026-01-02T03:04:05+00:00", "language": "fa", "display_name": "Kim", "email": "k@e.x"})"));
    EXPECT_EQ(status.dump().find("tok"), std::string::npos);
    EXPECT_EQ(status.begin().key(), "logged_in");
    // A display name is there: no profile fetch.
    EXPECT_TRUE(api.maker.requests_to("GET", "/api/auth/me").empty());
}

TEST(AccountStatus, ProfileBackfillRunsOncePerSignIn)
{
    MakerApi api;
    api.maker.reply("GET", "/api/auth/me", Reply::json(200, R"({"user": {"display_name": "Ari", "email": "",
        "phone": "+44"}})"));
    api.sign_in(R"({"api_token": "tok", "email": "kept@e.x"})");
    EXPECT_EQ(api.json("GET", "/api/pelunox/status")["display_name"], "");
    api.json("GET", "/api/pelunox/status");
    ASSERT_TRUE(api.eventually([&] { return api.account().display_name == "Ari"; }));
    EXPECT_EQ(api.json("GET", "/api/pelunox/status")["display_name"], "Ari");
    auto asked = api.maker.requests_to("GET", "/api/auth/me");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].header("authorization"), "Bearer tok");
    // An empty email in the profile does not clear the stored one.
    EXPECT_EQ(api.account().email, "kept@e.x");
    EXPECT_EQ(api.account().phone, "+44");

    // After a sign-out and a new sign-in without a name it runs again.
    api.call("POST", "/api/pelunox/logout");
    api.sign_in(R"({"api_token": "tok-2"})");
    api.json("GET", "/api/pelunox/status");
    ASSERT_TRUE(api.maker.wait_for("GET", "/api/auth/me", 2));
    EXPECT_EQ(api.maker.requests_to("GET", "/api/auth/me")[1].header("authorization"), "Bearer tok-2");
}

TEST(AccountSignOut, RemovesTheHostedProviderByItsAddress)
{
    MakerApi api;
    api.sign_in();
    api.maker.reply("GET", "/v1/models", Reply::json(200, R"({"data": [{"id": "pel-1"}]})"));
    ASSERT_EQ(api.call("POST", "/api/pelunox/refresh-models").status, 200u);
    std::string own_id;
    {
        auto store = api.app->providers().lock();
        auto hosted = store->list_providers().front();
        // The user renamed the hosted provider, and has a provider of their
        // own that happens to be called "Pelunox".
        (void)store->update_provider(hosted.id, stores::ProviderPatch{{"name", "Hosted"}});
        auto own = store->create_provider("Pelunox", "http://127.0.0.1:1/own", "own-key");
        own_id = own->id;
        (void)store->add_model(own_id, "own-model", "Own");
    }
    ASSERT_EQ(api.call("POST", "/api/staff", R"({"name": "ava", "model": "pel-1"})").status, 200u);

    EXPECT_EQ(api.json("POST", "/api/pelunox/logout"), Json::parse(R"({"ok": true, "logged_in": false})"));
    auto left = api.providers();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, own_id);
    EXPECT_EQ(left[0].models.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(auth_pelunox::auth_path(api.dir.path)));
    EXPECT_FALSE(api.json("GET", "/api/pelunox/status")["logged_in"].get<bool>());
    // The staff member on a hosted model moved to the default model.
    EXPECT_EQ(api.json("GET", "/api/staff/ava").dump().find("pel-1"), std::string::npos);
    EXPECT_NE(api.json("GET", "/api/staff/ava").dump().find("own-model"), std::string::npos);

    // Signed out already: the same answer.
    EXPECT_EQ(api.json("POST", "/api/pelunox/logout"), Json::parse(R"({"ok": true, "logged_in": false})"));
    EXPECT_EQ(api.providers().size(), 1u);
}

TEST(AccountLanguage, NormalisedStoredAndSynced)
{
    MakerApi api;
    struct Case {
        std::string body;
        std::string answer;
    } refused[] = {
        {R"({"language": "en-US"})", R"({"ok": false, "error": "invalid_language", "language": "en-us"})"},
        {R"({"language": "Farsi"})", R"({"ok": false, "error": "invalid_language", "language": "farsi"})"},
        {R"({"language": ""})", R"({"ok": false, "error": "invalid_language", "language": ""})"},
        {R"({})", R"({"ok": false, "error": "invalid_language", "language": ""})"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(api.json("POST", "/api/pelunox/language", c.body), Json::parse(c.answer)) << c.body;
    EXPECT_FALSE(std::filesystem::exists(auth_pelunox::auth_path(api.dir.path)));
    EXPECT_EQ(api.call("POST", "/api/pelunox/language", "not json").status, 400u);

    // Signed out: stored, nothing sent.
    EXPECT_EQ(api.json("POST", "/api/pelunox/language", R"({"language": " FA "})"),
              Json::parse(R"({"ok": true, "language": "fa", "synced": false})"));
    EXPECT_EQ(api.account().language, "fa");
    EXPECT_FALSE(api.account().signed_in());
    EXPECT_TRUE(api.maker.requests_to("PATCH", "/api/auth/me").empty());

    api.sign_in(R"({"api_token": "tok", "display_name": "N"})");
    EXPECT_EQ(api.json("POST", "/api/pelunox/language", R"({"language": "ZH"})"),
              Json::parse(R"({"ok": true, "language": "zh", "synced": true})"));
    auto sent = api.maker.requests_to("PATCH", "/api/auth/me");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer tok");
    EXPECT_EQ(parse_json(sent[0].body).value(), Json::parse(R"({"language": "zh"})"));

    api.maker.reply("PATCH", "/api/auth/me", Reply::text(500, "no"));
    EXPECT_EQ(api.json("POST", "/api/pelunox/language", R"({"language": "en"})"),
              Json::parse(R"({"ok": true, "language": "en", "synced": false})"));
    EXPECT_EQ(api.account().language, "en");
    EXPECT_EQ(api.account().display_name, "N");
}

// The API with the language endpoint served once more, under
// "/test/pelunox/language", with a 2 s limit on its call instead of 25 s.
struct QuickLanguageApi : MakerApi {
    static constexpr std::chrono::seconds kLimit{2};
    QuickLanguageApi()
        : MakerApi([this](api::Router& r) {
              auto st = state;
              (void)r.add(api::RouteMethod::Post, "/test/pelunox/language", api::AsyncHandler([st](api::Request& req) {
                              return auth_pelunox::set_language_within(st, req, kLimit);
                          }));
          })
    {}
};

TEST(AccountLanguage, AServiceThatNeverAnswersIsNamedWithinTheHandlersLimit)
{
    // A maker service that takes the connection and never answers: the call
    // ends at its own limit, well before the manager's handler limit, and
    // the answer says which service kept silent.
    EXPECT_LT(maker_addresses::kMakerCallLimit, api::ConnectionLimits{}.idle);
    QuickLanguageApi api;
    api.sign_in(R"({"api_token": "tok"})");
    int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(silent, 8), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&at), &len), 0);
    ScopedEnv gone("PELUNOX_MAKER_URL", "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port)));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(api.json("POST", "/test/pelunox/language", R"({"language": "fa"})"),
              Json::parse(R"({"ok": true, "language": "fa", "synced": false,
                              "sync_error": "PeluNox did not answer within 2 seconds."})"));
    // It ended at the lowered limit, not the default one.
    EXPECT_LT(std::chrono::steady_clock::now() - start, maker_addresses::kMakerCallLimit);
    EXPECT_EQ(api.account().language, "fa");
    ::close(silent);
}

}  // namespace
}  // namespace pelunox::test
