// The e-mail accounts of "Settings → Email" over a real socket: secrets
// kept in the secrets store and never answered, bad bodies and ids that
// change nothing, the file's own shape kept, concurrent changes that lose
// nothing, and a temporary file of an interrupted write that is not read.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/api_fixture.hpp"
#include "secrets/secrets_store.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;

namespace {

namespace fs = std::filesystem;

// The tests send requests through the routes, then check the result behind them: the accounts file
// on disk, as raw text or parsed, and the secrets store of the same application object. Each test,
// and each case that plants its own file, builds a new RoutedApi, and files planted by hand go to
// this path before the first request that should meet them.
fs::path accounts_file(const test::RoutedApi& api) { return api.dir.path / "data" / "email_accounts.json"; }

// The parse result is dereferenced unchecked, so call this only when the file holds valid JSON;
// tests that plant broken text compare the raw text instead.
Json stored(const test::RoutedApi& api) { return *parse_json(test::read_text(accounts_file(api))); }

// The temporary returned by lock() lives until the end of the full expression, so it still exists
// while get() runs.
std::optional<std::string> secret(const test::RoutedApi& api, const std::string& name)
{
    return api.app->secrets().lock()->get(name);
}

TEST(EmailAccountRoutes, SecretsLiveInTheSecretsStoreAndAreNeverAnswered)
{
    test::RoutedApi api;
    EXPECT_EQ(api.json("GET", "/api/email-accounts"), Json({{"accounts", Json::array()}}));

    const std::string password = "pa55-w0rd-value";
    auto r = api.call("POST", "/api/email-accounts",
                      R"({"address":"Bob@Example.com","imap_host":"imap.example.com","imap_port":993,)"
                      R"("password":")" + password + R"("})");
    ASSERT_EQ(r.status, 200u) << r.body;
    // The whole answer is compared, so an extra member fails the test just as a password in clear
    // would.
    EXPECT_EQ(*parse_json(r.body),
              Json::parse(R"({"ok":true,"account":{"id":"bob-example-com","address":"Bob@Example.com",)"
                          R"("imap_host":"imap.example.com","imap_port":993,"password":{"set":true}}})"));
    // The file holds a reference in place of the password: "secret:" followed by the store's name
    // for it, built as "email-", the account id, a dash and the member's name.
    EXPECT_EQ(stored(api)["accounts"][0]["password"], "secret:email-bob-example-com-password");
    EXPECT_EQ(secret(api, "email-bob-example-com-password"), password);
    // The raw text is searched too, which also catches the password under a member that no other
    // check looks at.
    EXPECT_EQ(test::read_text(accounts_file(api)).find(password), std::string::npos);

    // The masked form sent back keeps the value; other members change.
    r = api.call("PUT", "/api/email-accounts/bob-example-com", R"({"password":{"set":true},"imap_port":143})");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(secret(api, "email-bob-example-com-password"), password);
    EXPECT_EQ(stored(api)["accounts"][0]["imap_port"], 143);

    // A new text replaces it; a refresh token is a secret as well.
    r = api.call("PUT", "/api/email-accounts/bob-example-com", R"({"password":"next","oauth_refresh_token":"rt-1"})");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(secret(api, "email-bob-example-com-password"), "next");
    EXPECT_EQ(secret(api, "email-bob-example-com-oauth_refresh_token"), "rt-1");
    // The search covers the entire answer, names included, so an account field or secret name
    // containing "next" or "rt-1" would fail here as well.
    for (const char* target : {"/api/email-accounts", "/api/secrets"}) {
        auto answer = api.call("GET", target).body;
        EXPECT_EQ(answer.find("next"), std::string::npos) << answer;
        EXPECT_EQ(answer.find("rt-1"), std::string::npos) << answer;
    }

    // null removes a member and revokes its secret.
    r = api.call("PUT", "/api/email-accounts/bob-example-com", R"({"password":null,"imap_host":null})");
    ASSERT_EQ(r.status, 200u) << r.body;
    // An optional without a value compares unequal to any string, so this expects get() to still
    // return a value for a revoked name.
    EXPECT_EQ(secret(api, "email-bob-example-com-password"), "");
    Json account = api.json("GET", "/api/email-accounts")["accounts"][0];
    EXPECT_FALSE(account.contains("password")) << account.dump();
    EXPECT_FALSE(account.contains("imap_host")) << account.dump();

    ASSERT_EQ(api.call("DELETE", "/api/email-accounts/bob-example-com").status, 200u);
    // The password was revoked by the null above, so the refresh token is the secret left to show
    // that deleting an account revokes what it owned.
    EXPECT_EQ(secret(api, "email-bob-example-com-oauth_refresh_token"), "");
    // Deleting the last account leaves the file in place with an empty list.
    EXPECT_EQ(stored(api), Json({{"accounts", Json::array()}}));
    EXPECT_EQ(api.call("DELETE", "/api/email-accounts/bob-example-com").status, 404u);
}

TEST(EmailAccountRoutes, BadBodiesAndIdsChangeNothing)
{
    test::RoutedApi api;
    ASSERT_EQ(api.call("POST", "/api/email-accounts", R"({"id":"work","address":"me@work.example"})").status, 200u);
    // Taken once "work" exists, so the PUT rows have a real account to leave unchanged and the
    // repeated id has something to collide with.
    const std::string before = test::read_text(accounts_file(api));

    struct Case {
        const char* method;
        std::string target;
        std::string body;
        unsigned status;
    };
    const std::string one = "/api/email-accounts/work";
    // The status tells the kinds of refusal apart: 400 for a body or id that is not acceptable,
    // 404 for a well-formed id that no account has, 409 for an id already taken. The encoded
    // targets stand for "..", "a/b" and an "a" and "b" with a NUL byte between them. The rows on
    // the existing account can only fail because of their body; address may not be removed with
    // null, although optional members such as imap_host may.
    const Case cases[] = {
        {"POST", "/api/email-accounts", "[]", 400},
        {"POST", "/api/email-accounts", "{\"address\":", 400},
        {"POST", "/api/email-accounts", R"({"name":"no address"})", 400},
        {"POST", "/api/email-accounts", R"({"address":"not-an-address"})", 400},
        {"POST", "/api/email-accounts", R"({"address":"a@b.c","imap":{"host":"x"}})", 400},
        {"POST", "/api/email-accounts", R"({"address":"a@b.c","password":42})", 400},
        {"POST", "/api/email-accounts", R"({"address":"a@b.c","id":7})", 400},
        {"POST", "/api/email-accounts", R"({"address":"a@b.c","id":"work"})", 409},
        // Ids that cannot be file or secret names.
        {"POST", "/api/email-accounts", R"({"address":"a@b.c","id":"../evil"})", 400},
        {"POST", "/api/email-accounts", R"({"address":"a@b.c","id":".hidden"})", 400},
        {"POST", "/api/email-accounts", R"({"address":"a@b.c","id":"a/b"})", 400},
        {"POST", "/api/email-accounts", R"({"address":"a@b.c","id":"a:b"})", 400},
        {"POST", "/api/email-accounts", R"({"address":"a@b.c","id":")" + std::string(65, 'x') + R"("})", 400},
        {"PUT", "/api/email-accounts/%2E%2E", R"({"name":"x"})", 400},
        {"PUT", "/api/email-accounts/a%2Fb", R"({"name":"x"})", 400},
        {"PUT", "/api/email-accounts/a%00b", R"({"name":"x"})", 400},
        {"DELETE", "/api/email-accounts/%2E%2E", "", 400},
        {"PUT", "/api/email-accounts/missing", R"({"name":"x"})", 404},
        {"PUT", one, R"({"id":"other"})", 400},
        {"PUT", one, R"({"address":null})", 400},
        {"PUT", one, R"({"address":"nope"})", 400},
        {"PUT", one, R"({"tags":["a"]})", 400},
        {"PUT", one, "\"text\"", 400},
    };
    for (const auto& c : cases) {
        auto r = api.call(c.method, c.target, c.body);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << c.body << ": " << r.body;
        // Compared byte for byte after each row, so even a rewrite that keeps the same accounts
        // but changes the formatting fails, and the message names the request.
        EXPECT_EQ(test::read_text(accounts_file(api)), before) << c.method << " " << c.target << " " << c.body;
    }
    // Nothing but the file itself: no temporary file left behind.
    for (const auto& entry : fs::directory_iterator(api.dir.path / "data"))
        EXPECT_EQ(entry.path().filename(), "email_accounts.json");
}

TEST(EmailAccountRoutes, AHandWrittenFileKeepsItsShapeAndLosesItsClearSecrets)
{
    struct Case {
        const char* label;
        const char* file;
        const char* accounts_key;  // null: the array form
    };
    const Case cases[] = {
        {"array", R"([{"id":"old","address":"old@x.example","password":"plain-pw"}])", nullptr},
        {"object", R"({"version":2,"accounts":[{"id":"old","address":"old@x.example","password":"plain-pw"}]})",
         "accounts"},
    };
    for (const auto& c : cases) {
        // Both cases use the id "old" and the same password, so a shared store would let the
        // second pass on the secret saved by the first.
        test::RoutedApi api;
        fs::create_directories(accounts_file(api).parent_path());
        test::write_text(accounts_file(api), c.file);

        // The planted password is still in clear when this first request arrives, so the listing
        // has to mask a value that is not yet a reference.
        auto listed = api.call("GET", "/api/email-accounts");
        EXPECT_EQ(listed.body.find("plain-pw"), std::string::npos) << c.label << ": " << listed.body;
        EXPECT_EQ(parse_json(listed.body)->at("accounts")[0]["password"], Json({{"set", true}})) << c.label;

        // The change concerns another account, yet afterwards the old password must be in the
        // store and gone from the file. That is checked only after both requests, so the test does
        // not settle which of them moves it.
        ASSERT_EQ(api.call("POST", "/api/email-accounts", R"({"id":"new","address":"new@x.example"})").status, 200u)
            << c.label;
        Json doc = stored(api);
        // Refers into doc in both forms: the member "accounts" for the object, the document itself
        // for the array.
        Json& list = c.accounts_key ? doc[c.accounts_key] : doc;
        ASSERT_TRUE(list.is_array()) << c.label << ": " << doc.dump();
        ASSERT_EQ(list.size(), 2u) << c.label;
        if (c.accounts_key) {
            // The member "version" is no part of the account list, and a write that rebuilt the
            // object from the accounts alone would drop it.
            EXPECT_EQ(doc["version"], 2) << c.label;
        }
        EXPECT_EQ(list[0]["password"], "secret:email-old-password") << c.label;
        EXPECT_EQ(secret(api, "email-old-password"), "plain-pw") << c.label;
        EXPECT_EQ(test::read_text(accounts_file(api)).find("plain-pw"), std::string::npos) << c.label;
    }
}

TEST(EmailAccountRoutes, AnUnreadableFileIsReportedAndNeverOverwritten)
{
    // One text is cut off and does not parse; the other two are valid JSON of the wrong shape, an
    // object where the list belongs and a bare number. Reading and adding must both fail, since
    // adding to a list taken as empty would replace what the file holds.
    for (const char* text : {"{\"accounts\": [", R"({"accounts": {"a": 1}})", "42"}) {
        test::RoutedApi api;
        fs::create_directories(accounts_file(api).parent_path());
        test::write_text(accounts_file(api), text);
        EXPECT_EQ(api.call("GET", "/api/email-accounts").status, 500u) << text;
        EXPECT_EQ(api.call("POST", "/api/email-accounts", R"({"address":"a@b.c"})").status, 500u) << text;
        EXPECT_EQ(test::read_text(accounts_file(api)), text);
    }
}

TEST(EmailAccountRoutes, ConcurrentChangesLoseNothing)
{
    test::RoutedApi api;
    // Added before the threads start, so it is the first entry in the list, which the check of its
    // name at the end relies on.
    ASSERT_EQ(api.call("POST", "/api/email-accounts", R"({"id":"shared","address":"s@x.example"})").status, 200u);
    constexpr int kThreads = 20;
    std::vector<std::thread> threads;
    // Sized up front: each thread writes only its own element and nothing reallocates, so the
    // results need no lock and are read after the joins.
    std::vector<unsigned> added(kThreads), edited(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            const std::string n = std::to_string(i);
            added[i] = api.call("POST", "/api/email-accounts",
                                R"({"id":"a)" + n + R"(","address":"a)" + n + R"(@x.example","password":"pw)" + n +
                                    R"("})")
                           .status;
            edited[i] = api.call("PUT", "/api/email-accounts/shared", R"({"name":"edit )" + n + R"("})").status;
        });
    }
    for (auto& t : threads)
        t.join();
    std::set<std::string> ids;
    Json doc = stored(api);
    for (const auto& account : doc["accounts"])
        ids.insert(account["id"].get<std::string>());
    // Each addition rewrites one common file, so two overlapping changes could drop an account.
    // The set also folds duplicates together: 21 distinct ids means the shared account and all 20
    // added ones are there.
    EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads + 1)) << doc.dump();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(added[i], 200u);
        EXPECT_EQ(edited[i], 200u);
        EXPECT_EQ(secret(api, "email-a" + std::to_string(i) + "-password"), "pw" + std::to_string(i));
    }
    const std::string name = doc["accounts"][0]["name"].get<std::string>();
    // Which of the 20 edits lands last depends on scheduling, so only the common prefix can be
    // checked.
    EXPECT_TRUE(name.starts_with("edit ")) << name;
}

TEST(EmailAccountRoutes, ATemporaryFileLeftByAnInterruptedWriteIsNotRead)
{
    test::RoutedApi api;
    ASSERT_EQ(api.call("POST", "/api/email-accounts", R"({"id":"kept","address":"k@x.example"})").status, 200u);
    const std::string before = test::read_text(accounts_file(api));
    // The leftover sits beside the real file, shares the start of its name and breaks off inside a
    // string, so reading it would either fail or show the id "half" instead of "kept".
    test::write_text(accounts_file(api).string() + ".tmp.Zx81Qp", R"({"accounts":[{"id":"half)");
    Json listed = api.json("GET", "/api/email-accounts");
    ASSERT_EQ(listed["accounts"].size(), 1u) << listed.dump();
    EXPECT_EQ(listed["accounts"][0]["id"], "kept");
    // A change must also succeed while the leftover is there; whether it is then removed is not
    // checked.
    ASSERT_EQ(api.call("PUT", "/api/email-accounts/kept", R"({"name":"Kept"})").status, 200u);
    EXPECT_EQ(stored(api)["accounts"][0]["name"], "Kept");
}

}  // namespace
