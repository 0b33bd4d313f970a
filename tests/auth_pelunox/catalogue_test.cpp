// The hosted model catalogue brought into the provider store through
// POST /api/pelunox/refresh-models, against a fake gateway: first and second
// syncs, removals, what each entry's keys set and leave alone, and answers
// that fail the sync without touching the provider's models.

#include <gtest/gtest.h>

#include "maker_api.hpp"

namespace pelunox::test {
namespace {

// Drives the refresh endpoint with scripted gateway answers, then reads the provider store
// directly to see what each sync changed. A test sets the answer, refreshes, and takes a fresh
// copy of the hosted provider, since an earlier copy does not follow later syncs. Models are
// looked up in such a copy by pointer, so the copy has to outlive the pointer. The sync matches
// models by id, which is what lets a user's disabled flag and previously stored fields survive it.
const models::Model* model(const models::Provider& p, const std::string& id)
{
    for (const auto& m : p.models)
        if (m.id == id)
            return &m;
    return nullptr;
}

// Keeps the stored order, so comparing the result checks the order of the models as well as their
// presence.
std::vector<std::string> ids(const models::Provider& p)
{
    std::vector<std::string> out;
    for (const auto& m : p.models)
        out.push_back(m.id);
    return out;
}

// Signs in on construction, after the base has pointed the maker's address at the fake service, so
// a test can refresh at once with the token "tok-stored".
struct CatalogueApi : MakerApi {
    CatalogueApi() { sign_in(); }
    void catalogue(const std::string& body, int status = 200)
    {
        maker.reply("GET", "/v1/models", Reply::json(status, body));
    }
    HttpResult refresh() { return call("POST", "/api/pelunox/refresh-models"); }
    // Finds the provider by address because a test renames it, and throws when there is none so
    // that a failed sync cannot pass as an empty provider.
    models::Provider hosted() const
    {
        for (auto& p : providers())
            if (p.base_url == maker.base() + "/v1")
                return p;
        throw std::runtime_error("no hosted provider");
    }
};

// The entries cover three degrees of detail: every key, the id alone, and one flag of the three.
// The numbers 3 and 1 inside the string lists are there to be dropped, which leaves two tools and
// two efforts for m-full.
constexpr const char* kCatalogue = R"({"object": "list", "data": [
    {"id": "m-full", "display_name": "Full", "tier": "pro", "tools": ["web", 3, "code"],
     "reasoning_efforts": ["low", "high", 1], "supports_image": true, "supports_audio": true, "supports_video": false},
    {"id": "m-bare"},
    {"id": "m-part", "supports_image": false}]})";

TEST(HostedCatalogue, SignedOutCreatesNothing)
{
    MakerApi api;
    auto r = api.call("POST", "/api/pelunox/refresh-models");
    EXPECT_EQ(r.status, 502u);
    EXPECT_EQ(parse_json(r.body).value(), Json::parse(R"({"error": "Not logged in"})"));
    EXPECT_TRUE(api.providers().empty());
    // The refusal comes before any call: without a sign-in the gateway is not asked.
    EXPECT_TRUE(api.maker.requests_to("GET", "/v1/models").empty());
}

TEST(HostedCatalogue, FirstAndSecondSync)
{
    CatalogueApi api;
    api.catalogue(kCatalogue);
    // Connected before the first refresh, so that the event of that sync is not missed.
    SseClient events(api.port(), "/api/events");

    auto first = api.refresh();
    EXPECT_EQ(first.status, 200u);
    EXPECT_EQ(parse_json(first.body).value(), Json::parse(R"({"ok": true, "added": 3})"));
    auto p = api.hosted();
    EXPECT_EQ(p.name, "Pelunox");
    EXPECT_EQ(p.api_key, "tok-stored");
    EXPECT_EQ(ids(p), (std::vector<std::string>{"m-full", "m-bare", "m-part"}));
    const auto* full = model(p, "m-full");
    EXPECT_EQ(full->name, "Full");
    EXPECT_EQ(full->tier, "pro");
    EXPECT_EQ(full->tools, (std::vector<std::string>{"web", "code"}));
    EXPECT_EQ(full->supported_efforts, (std::vector<std::string>{"low", "high"}));
    // The catalogue has no key for thinking; m-full, which lists efforts, is stored as supporting
    // it.
    EXPECT_EQ(full->supports_thinking, true);
    EXPECT_EQ(full->supports_image, true);
    EXPECT_EQ(full->supports_audio, true);
    EXPECT_EQ(full->supports_video, false);
    const auto* bare = model(p, "m-bare");
    // Without a display name the id serves as the name, while tier and efforts stay unset rather
    // than becoming empty values.
    EXPECT_EQ(bare->name, "m-bare");
    EXPECT_EQ(bare->tier, std::nullopt);
    EXPECT_TRUE(bare->tools.empty());
    EXPECT_EQ(bare->supported_efforts, std::nullopt);
    // One flag of three is not taken: the model keeps what its id suggests.
    const auto hinted = models::Model::hinted("m-part", "m-part");
    EXPECT_EQ(model(p, "m-part")->supports_image, hinted.supports_image);

    // The user's changes: a disabled model stays disabled, a renamed
    // provider and a changed tool list come back from the catalogue.
    (void)api.app->providers().lock()->set_model_enabled(p.id, "m-bare", false);
    (void)api.app->providers().lock()->set_model_tools(p.id, "m-full", {"mine"});
    (void)api.app->providers().lock()->update_provider(p.id, stores::ProviderPatch{{"name", "My hosted"}});

    auto second = api.refresh();
    // "added" counts ids that were not stored before, so the same three entries give 3 on the
    // first sync and 0 on the second.
    EXPECT_EQ(parse_json(second.body).value(), Json::parse(R"({"ok": true, "added": 0})"));
    auto again = api.hosted();
    // The same id shows that the provider was updated in place, not removed and created again.
    EXPECT_EQ(again.id, p.id);
    EXPECT_EQ(again.name, "Pelunox");
    EXPECT_EQ(api.providers().size(), 1u);
    EXPECT_FALSE(model(again, "m-bare")->enabled);
    EXPECT_EQ(model(again, "m-full")->tools, (std::vector<std::string>{"web", "code"}));

    std::vector<std::string> payloads;
    // Other events may arrive on the same stream and are skipped. The assertion on each wait ends
    // the test if nothing comes for 10 seconds, so the loop cannot spin forever.
    while (payloads.size() < 2) {
        auto f = events.next(std::chrono::seconds(10));
        ASSERT_TRUE(f);
        if (f->data.find("pelunox-models-synced") != std::string::npos || f->event == "pelunox-models-synced")
            payloads.push_back(f->data);
    }
    // "total" is the size of the catalogue after the sync, so it stays 3 while "added" falls to 0.
    EXPECT_NE(payloads[0].find(R"({"added":3,"total":3})"), std::string::npos) << payloads[0];
    EXPECT_NE(payloads[1].find(R"({"added":0,"total":3})"), std::string::npos) << payloads[1];
}

TEST(HostedCatalogue, ModelsThatLeftAreRemovedAndStoredFieldsStay)
{
    CatalogueApi api;
    api.catalogue(kCatalogue);
    ASSERT_EQ(api.refresh().status, 200u);
    // m-full comes back without tier, efforts and flags; m-bare is gone; a
    // new model arrives.
    api.catalogue(R"({"data": [{"id": "m-full", "display_name": "Full 2"}, {"id": "m-new"}, {"id": "m-part"}]})");
    auto r = api.refresh();
    // Only m-new counts; the removal of m-bare is not subtracted.
    EXPECT_EQ(parse_json(r.body).value(), Json::parse(R"({"ok": true, "added": 1})"));
    auto p = api.hosted();
    // Models that stay keep their places and new ones go to the end, so m-new comes last although
    // the answer lists it second.
    EXPECT_EQ(ids(p), (std::vector<std::string>{"m-full", "m-part", "m-new"}));
    const auto* full = model(p, "m-full");
    EXPECT_EQ(full->name, "Full 2");
    EXPECT_EQ(full->tier, "pro");
    EXPECT_EQ(full->supported_efforts, (std::vector<std::string>{"low", "high"}));
    EXPECT_EQ(full->supports_audio, true);
    // Tools differ from the other fields: a missing list clears the stored one, whereas a missing
    // tier, effort list or flag leaves the stored value.
    EXPECT_TRUE(full->tools.empty());
}

TEST(HostedCatalogue, FailedAnswersLeaveTheModels)
{
    CatalogueApi api;
    api.catalogue(kCatalogue);
    ASSERT_EQ(api.refresh().status, 200u);
    // A copy of the full models, not just their ids, so a change to any compared field in a failed
    // sync would show.
    const auto before = api.hosted().models;
    // Only the start of the error is compared, as the parser's own detail may follow it. A JSON
    // error body is reduced to its message and code, while a plain one is quoted after the status
    // and its reason phrase.
    struct Case {
        int status;
        std::string body;
        std::string error_start;
    } cases[] = {
        // An answer without a model list is an error, not an empty catalogue.
        {200, R"({"object": "list"})", "Bad catalogue: "},
        {200, R"({"data": {"id": "m-full"}})", "Bad catalogue: "},
        {200, R"([1, 2])", "Bad catalogue: "},
        {200, "<html>portal</html>", "Bad JSON: "},
        {404, R"({"error": {"message": "no such route", "code": "not_found"}})", "HTTP 404: no such route (not_found)"},
        {503, "down", "HTTP 503 Service Unavailable: down"},
    };
    for (const auto& c : cases) {
        // Every body is labelled as JSON, even the HTML page, so that row fails on its content and
        // not on its type.
        api.maker.reply("GET", "/v1/models", Reply::text(c.status, c.body, "application/json"));
        auto r = api.refresh();
        EXPECT_EQ(r.status, 502u) << c.body;
        auto error = parse_json(r.body).value().value("error", "");
        EXPECT_TRUE(error.starts_with(c.error_start)) << c.body << " -> " << error;
        // The rows share one store, so damage done by one answer would also show in the rows after
        // it.
        EXPECT_EQ(api.hosted().models, before) << c.body;
    }
}

}  // namespace
}  // namespace pelunox::test
