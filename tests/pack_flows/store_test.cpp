// The store endpoints against the fake addon store on 127.0.0.1: the
// catalogue's packs, a download staged and inspected, publishing (the form
// and the bearer token the store receives), the store's failures mapped to
// answers, and packs larger than the default body limit.

#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pack_flows/pack_fixture.hpp"
#include "pack_flows/staging.hpp"
#include "pack_flows/store.hpp"

using namespace pelunox;
using namespace pelunox::test;

namespace {

// Store requests of the fixture's root give up quickly, so a slow store is
// seen within the test.
struct ShortLimits {
    std::shared_ptr<pack_flows::StoreLimits> limits;
    pack_flows::StoreLimits saved;
    explicit ShortLimits(PackApi& p) : limits(pack_flows::store_limits(p.api.app->registered)), saved(*limits)
    {
        limits->list = std::chrono::milliseconds(1'000);
        limits->transfer = std::chrono::milliseconds(1'000);
    }
    ~ShortLimits() { *limits = saved; }
};

std::string noise(size_t bytes)
{
    std::mt19937 gen(7);
    std::string out(bytes, '\0');
    for (auto& c : out)
        c = static_cast<char>(gen());
    return out;
}

const std::string kPack = zip_of({{"pack.json", manifest_text({{"requirements",
                                                               {{{"kind", "skill"}, {"id", "pdf"}, {"title", "t"}}}}})},
                                  {"staff/alice/staff.json", "{}"}});

}  // namespace

TEST(PackStore, CatalogueKeepsOnlyPacks)
{
    PackApi p;
    struct Case {
        std::string catalogue, answer;
    };
    for (const auto& c : std::vector<Case>{
             {R"({"skills":[{"type":"pack","name":"a"},{"type":"skill","name":"b"},"x"]})",
              R"({"ok":true,"packs":[{"type":"pack","name":"a"}],"count":1})"},
             {R"({"skills":{},"addons":[{"type":"pack"}]})", R"({"ok":true,"packs":[{"type":"pack"}],"count":1})"},
             {R"({"items":[]})", R"({"ok":true,"packs":[],"count":0})"},
             {R"([{"type":"pack"}])", R"({"ok":true,"packs":[],"count":0})"},
             {R"({"skills":[{"type":"Pack"},{"name":"n"},{"type":"packs"}]})", R"({"ok":true,"packs":[],"count":0})"},
         }) {
        p.store.set_catalogue(c.catalogue);
        EXPECT_EQ(p.api.json("GET", "/api/packs/store").dump(), c.answer) << c.catalogue;
    }
    EXPECT_FALSE(p.store.requests_to("").empty());
}

TEST(PackStore, DownloadStagesAndInspects)
{
    PackApi p;
    p.store.add_item("my%20pack", "pack", kPack);
    auto got = p.api.json("GET", "/api/packs/download/my%20pack");
    ASSERT_EQ(got["ok"], true) << got.dump();
    EXPECT_EQ(p.store.requests_to("/my%20pack/download").size(), 1u);
    EXPECT_EQ(got["manifest"]["id"], "shop");
    EXPECT_EQ(got["satisfied"].dump(), R"({"pdf":false})");
    EXPECT_EQ(got["contents"].dump(), R"({"staff":["alice"],"groups":[],"workflows":[]})");
    const fs::path staged = got["archive_path"].get<std::string>();
    EXPECT_EQ(staged.parent_path(), p.tmp());
    EXPECT_EQ(read_text(staged), kPack);
    EXPECT_TRUE(fs::is_directory(fs::path(staged).replace_extension()));

    p.store.add_item("junk", "pack", "not a zip");
    auto junk = p.api.call("GET", "/api/packs/download/junk");
    EXPECT_EQ(junk.status, 500u);
    p.store.add_item("bare", "pack", zip_of({{"readme.md", "x"}}));
    auto bare = p.api.json("GET", "/api/packs/download/bare");
    EXPECT_EQ(bare["error"], "store item is not a valid pack: pack.json missing at archive root");
    size_t archives = 0;
    for (const auto& name : p.tmp_entries())
        archives += name.ends_with(".zip");
    EXPECT_EQ(archives, 3u) << "refused downloads stay staged";
}

TEST(PackStore, StoreFailuresMapped)
{
    PackApi p;
    struct Case {
        std::string name;
        Reply reply;
        std::string list_error, download_error;  // prefixes
    };
    const std::vector<Case> cases = {
        {"503", Reply::json(503, R"({"error":"down"})"), "store http 503", "store http 503"},
        // An empty download is no archive: staging it fails.
        {"empty body", Reply::text(200, ""), "bad store json: ", "not a valid zip archive"},
        {"slow", Reply::json(200, "{}").delay_head(std::chrono::milliseconds(5'000)), "store unreachable: ",
         "store unreachable: "},
    };
    for (const auto& c : cases) {
        // Only the slow store is given short limits: the others answer at once.
        std::optional<ShortLimits> limits;
        if (c.name == "slow")
            limits.emplace(p);
        p.store.reply_at("", c.reply);
        p.store.reply_at("/it/download", c.reply);
        auto listed = p.api.call("GET", "/api/packs/store");
        EXPECT_EQ(listed.status, 502u) << c.name;
        EXPECT_TRUE(parse_json(listed.body).value()["error"].get<std::string>().starts_with(c.list_error))
            << c.name << " " << listed.body;
        auto got = p.api.call("GET", "/api/packs/download/it");
        EXPECT_TRUE(parse_json(got.body).value()["error"].get<std::string>().starts_with(c.download_error))
            << c.name << " " << got.body;
    }
    ScopedEnv nowhere("PELUNOX_STORE_URL", "http://127.0.0.1:1/api/addons");
    EXPECT_TRUE(p.api.json("GET", "/api/packs/store")["error"].get<std::string>().starts_with("store unreachable: "));
}

TEST(PackPublish, FormAndTokenReachTheStore)
{
    PackApi p;
    auto unsigned_in = p.post_form("/api/packs/publish", {});
    EXPECT_EQ(unsigned_in.status, 401u);
    EXPECT_EQ(unsigned_in.body, R"({"ok":false,"error":"not_logged_in","login_required":true})");
    p.sign_in("tok-9");

    // Over 2 MiB, as real packs are.
    const std::string big = zip_of({{"pack.json", manifest_text()}, {"files/w/blob.txt", noise(5'000'000)}});
    ASSERT_GT(big.size(), 5'000'000u);
    auto sent = p.post_form("/api/packs/publish",
                            {{"note", "x"}, {"name", " My Pack "}, {"archive", big, "chosen.zip"}});
    ASSERT_EQ(sent.status, 200u) << sent.body;
    EXPECT_EQ(sent.body, R"({"ok":true,"result":{"ok":true}})");
    auto posted = p.store.requests_to("/");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].method, "POST");
    EXPECT_EQ(posted[0].header("authorization").value_or(""), "Bearer tok-9");
    auto parts = parse_multipart(posted[0]);
    ASSERT_EQ(parts.size(), 5u);
    std::vector<std::string> names;
    for (const auto& part : parts)
        names.push_back(part.name);
    EXPECT_EQ(names, (std::vector<std::string>{"name", "type", "description", "version", "archive"}));
    EXPECT_EQ(parts[0].data, " My Pack ");
    EXPECT_EQ(parts[1].data, "pack");
    EXPECT_EQ(parts[2].data, "");
    EXPECT_EQ(parts[3].data, "");
    EXPECT_EQ(parts[4].filename.value_or(""), " My Pack .zip");
    EXPECT_EQ(parts[4].content_type.value_or(""), "application/zip");
    EXPECT_EQ(parts[4].data, big);

    // The same pack inspected; a body over the upload limit is refused.
    auto inspected = p.post_form("/api/packs/inspect", {{"archive", big, "p.zip"}});
    EXPECT_EQ(inspected.status, 200u) << inspected.body;
    const std::string huge(pack_flows::kPackUploadLimit + 1, 'z');
    for (const char* route : {"/api/packs/inspect", "/api/packs/publish"}) {
        auto refused = p.post_form(route, {{"name", "n"}, {"archive", huge, "p.zip"}});
        EXPECT_EQ(refused.status, 413u) << route;
        EXPECT_EQ(parse_json(refused.body).value()["error"], "pack archive too large: uploads are limited to 17 MiB");
    }

    struct Case {
        std::string name;
        Reply reply;
        unsigned status;
        std::string body;
    };
    const std::vector<Case> answers = {
        {"created", Reply::json(201, R"({"id":7})"), 200, R"({"ok":true,"result":{"id":7}})"},
        {"plain text", Reply::text(200, "thanks"), 200, R"({"ok":true,"result":{"raw":"thanks"}})"},
        {"empty", Reply::text(200, ""), 200, R"({"ok":true,"result":{"raw":""}})"},
        {"403 empty", Reply::text(403, ""), 502, R"({"ok":false,"error":"store http 403"})"},
        {"403 body", Reply::text(403, "  not yours \n"), 502, R"({"ok":false,"error":"not yours"})"},
    };
    for (const auto& c : answers) {
        p.store.set_action_reply(c.reply);
        auto r = p.post_form("/api/packs/publish", {{"name", "n"}, {"archive", kPack, "p.zip"}});
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.body, c.body) << c.name;
    }
    {
        ShortLimits limits(p);
        p.store.set_action_reply(Reply::json(200, "{}").delay_head(std::chrono::milliseconds(5'000)));
        auto slow = p.post_form("/api/packs/publish", {{"name", "n"}, {"archive", kPack, "p.zip"}});
        EXPECT_EQ(slow.status, 502u);
        EXPECT_TRUE(parse_json(slow.body).value()["error"].get<std::string>().starts_with("store unreachable: "));
    }
    EXPECT_EQ(p.post_form("/api/packs/publish", {{"name", "n"}}).body,
              R"({"ok":false,"error":"multipart field 'archive' is required"})");
    EXPECT_EQ(p.post_form("/api/packs/publish", {{"name", "  "}, {"archive", kPack, "p.zip"}}).body,
              R"({"ok":false,"error":"pack name is required"})");
}

TEST(PackInspect, FormFields)
{
    PackApi p;
    const std::string other = zip_of({{"pack.json", manifest_text({}, "second")}});
    auto two = parse_json(p.post_form("/api/packs/inspect",
                                      {{"note", "x"}, {"archive", kPack, "a.zip"}, {"archive", other, "b.zip"}})
                              .body);
    ASSERT_TRUE(two);
    EXPECT_EQ((*two)["manifest"]["id"], "second") << "the last archive field wins";
    EXPECT_EQ((*two)["satisfied"], Json::object());
    EXPECT_EQ(p.post_form("/api/packs/inspect", {{"note", "x"}}).body,
              R"({"ok":false,"error":"multipart field 'archive' is required"})");
    auto empty = p.post_form("/api/packs/inspect", {{"archive", "", "a.zip"}});
    EXPECT_EQ(empty.status, 400u);
    auto plain = p.api.call("POST", "/api/packs/inspect", "{}");
    EXPECT_EQ(plain.status, 400u) << "a body that is not a form is refused before the handler";
}
