// Provider and model-entry endpoints against a real application state and
// providers.json on disk, through a real socket.

#include <gtest/gtest.h>

#include "api/settings_fixture.hpp"
#include "stores/provider_store.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using pelunox::test::SettingsApi;

namespace {

// Reads and parses the file anew on each call, so a check sees what the last request left on disk,
// not what the server holds in memory. Text that does not parse gives a null value, which has size
// 0 and contains no key.
Json providers_file(const SettingsApi& api)
{
    auto v = parse_json(test::read_text(api.dir.path / "config" / "providers.json"));
    return v ? *v : Json();
}

std::string stored_key(SettingsApi& api, const std::string& id)
{
    auto p = api.app->providers().lock()->get_provider(id);
    return p ? p->api_key : "<none>";
}

}  // namespace

// One provider goes through its whole life here, and each step builds on the state the step before
// left: created, updated by a second POST, patched to a new address, then deleted.
TEST(SettingsProviders, CreateUpdateDeleteRoundTripThroughTheFile)
{
    SettingsApi api;
    EXPECT_EQ(api.json("GET", "/api/providers"), Json::array());

    // The padding and the trailing slashes are there to be removed. The name "Custom" counts as no
    // name, so the host is stored instead, without its port: "models.example".
    auto created = api.call("POST", "/api/providers",
                            R"({"name":"Custom","base_url":" http://models.example:8080/v1// ","api_key":"sk-one"})");
    ASSERT_EQ(created.status, 200u) << created.body;
    Json p = *parse_json(created.body);
    const std::string id = p["id"];
    EXPECT_EQ(id.size(), 12u);
    EXPECT_EQ(p["name"], "models.example");
    EXPECT_EQ(p["base_url"], "http://models.example:8080/v1");
    // Keys never leave: answers say only whether one is set.
    EXPECT_EQ(p["api_key"], "");
    EXPECT_EQ(p["api_key_set"], true);
    EXPECT_EQ(p["tools_key"], "");
    EXPECT_EQ(p["tools_key_set"], false);
    EXPECT_EQ(stored_key(api, p["id"]), "sk-one");
    // The names are collected in the order the answer gives them and compared as a list, so an
    // added, missing or moved field fails the check.
    std::vector<std::string> keys;
    for (auto& [k, v] : p.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "base_url", "api_key", "models", "tools_base_url",
                                              "tools_key", "api_key_set", "tools_key_set"}));
    Json file = providers_file(api);
    ASSERT_TRUE(file.contains(id));
    EXPECT_EQ(file[id]["base_url"], "http://models.example:8080/v1");

    // The same base URL again updates that provider; "custom" keeps its name.
    Json again = api.json("POST", "/api/providers",
                          R"({"name":"custom","base_url":"http://models.example:8080/v1","api_key":"sk-two"})");
    // The POST is matched to the existing provider by its cleaned base URL, so the id stays the
    // same while the key is replaced.
    EXPECT_EQ(again["id"], id);
    EXPECT_EQ(again["name"], "models.example");
    EXPECT_EQ(again["api_key"], "");
    EXPECT_EQ(stored_key(api, id), "sk-two");
    // Still one entry: the second POST did not add a provider beside the first.
    EXPECT_EQ(providers_file(api).size(), 1u);
    // Saved again without a key (a form never gets the key back), the key stays.
    EXPECT_EQ(api.json("POST", "/api/providers", R"({"name":"","base_url":"http://models.example:8080/v1","api_key":""})")["id"],
              id);
    EXPECT_EQ(stored_key(api, id), "sk-two");
    // An empty key in a PATCH means "not given", as it does in a POST. It does not clear the
    // stored key.
    EXPECT_EQ(api.json("PATCH", "/api/providers/" + id, R"({"api_key":""})")["api_key_set"], true);
    EXPECT_EQ(stored_key(api, id), "sk-two");

    Json patched = api.json("PATCH", "/api/providers/" + id, R"({"name":"Mine","base_url":"  http://other.example/v2// "})");
    EXPECT_EQ(patched["name"], "Mine");
    EXPECT_EQ(patched["base_url"], "http://other.example/v2");
    EXPECT_EQ(patched["api_key"], "");
    // The key was given for the old address: it does not follow to the new one.
    EXPECT_EQ(stored_key(api, id), "");
    EXPECT_EQ(patched["notice"], "the key was kept for the old address: enter it again for the new one");
    // The notice belongs to the answer of the change alone. It is taken out so that the rest can
    // be compared with a plain GET and with an empty PATCH, neither of which carries it.
    patched.erase("notice");
    EXPECT_EQ(api.call("GET", "/api/providers").body.find("sk-two"), std::string::npos);
    EXPECT_EQ(providers_file(api)[id]["name"], "Mine");
    EXPECT_EQ(api.json("GET", "/api/providers/" + id), patched);
    EXPECT_EQ(api.json("PATCH", "/api/providers/" + id, "{}"), patched);

    auto missing = api.call("PATCH", "/api/providers/nope", R"({"name":"x"})");
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(missing.body, R"({"error":"Provider not found"})");
    // The name has to be present, although it may be empty as in the POST above.
    EXPECT_EQ(api.call("POST", "/api/providers", R"({"base_url":"x"})").status, 422u);

    EXPECT_EQ(api.json("DELETE", "/api/providers/" + id), Json({{"ok", true}}));
    EXPECT_FALSE(providers_file(api).contains(id));
    EXPECT_EQ(api.call("GET", "/api/providers/" + id).status, 404u);
    // Deleting an id that is already gone answers ok again, while reading it gives 404.
    EXPECT_EQ(api.json("DELETE", "/api/providers/" + id), Json({{"ok", true}}));
}

TEST(SettingsProviders, NamesComeFromTheBaseUrlWhenNotGiven)
{
    struct Case {
        const char* name;
        const char* base_url;
        const char* stored_name;
        const char* stored_url;
    };
    const Case cases[] = {
        {"", "127.0.0.1:8080/v1", "127.0.0.1:8080", "127.0.0.1:8080/v1"},
        {"CUSTOM", "https://user:pw@api.example.com:443/", "api.example.com", "https://user:pw@api.example.com:443"},
        {"", "", "", ""},
        {"  Local  ", "", "Local", ""},
    };
    // All cases share one server, so that the count at the end can show that the two with an empty
    // address became two providers.
    SettingsApi api;
    for (const auto& c : cases) {
        Json body = {{"name", c.name}, {"base_url", c.base_url}};
        Json p = api.json("POST", "/api/providers", body.dump());
        EXPECT_EQ(p["name"], c.stored_name) << c.base_url;
        EXPECT_EQ(p["base_url"], c.stored_url) << c.base_url;
    }
    // Empty base URLs never merge.
    EXPECT_EQ(api.json("GET", "/api/providers").size(), 4u);
}

TEST(SettingsProviders, ModelEntriesAddBulkEnableRemove)
{
    SettingsApi api;
    // No endpoint answers here: the probes started below find nothing.
    Json p = api.json("POST", "/api/providers", R"({"name":"lab","base_url":"http://127.0.0.1:9/v1"})");
    const std::string base = "/api/providers/" + p["id"].get<std::string>();

    // Given an id alone, the entry takes it as its name too and starts enabled, with no tools.
    Json added = api.json("POST", base + "/models", R"({"model_id":"gpt-4o"})");
    ASSERT_EQ(added["models"].size(), 1u);
    EXPECT_EQ(added["models"][0],
              Json::parse(R"({"id":"gpt-4o","name":"gpt-4o","supports_image":true,"supports_audio":false,)"
                          R"("supports_video":true,"enabled":true,"tools":[]})"));
    // An entry that exists keeps its name.
    Json same = api.json("POST", base + "/models", R"({"model_id":"gpt-4o","name":"Other"})");
    EXPECT_EQ(same["models"].size(), 1u);
    EXPECT_EQ(same["models"][0]["name"], "gpt-4o");

    // "added" counts the ids in the request, not the new entries: three are named, yet the list
    // grows by one, since "m-new" is repeated and "gpt-4o" is already there.
    Json bulk = api.json("POST", base + "/models/bulk", R"({"model_ids":["m-new","m-new","gpt-4o"]})");
    EXPECT_EQ(bulk, Json::parse(R"({"ok":true,"added":3})"));
    Json now = api.json("GET", base);
    ASSERT_EQ(now["models"].size(), 2u);
    // New entries go to the end. The checks on index 1 below rely on this order.
    EXPECT_EQ(now["models"][1]["id"], "m-new");
    // A missing id list counts as an empty one, but the provider must still exist.
    EXPECT_EQ(api.json("POST", base + "/models/bulk", "{}")["added"], 0);
    EXPECT_EQ(api.call("POST", "/api/providers/nope/models/bulk", "{}").status, 404u);
    EXPECT_EQ(api.call("POST", "/api/providers/nope/models", R"({"model_id":"x"})").status, 404u);

    Json off = api.json("POST", base + "/models/m-new/enabled", R"({"enabled":false})");
    EXPECT_EQ(off["models"][1]["enabled"], false);
    EXPECT_EQ(providers_file(api)[p["id"].get<std::string>()]["models"][1]["enabled"], false);
    EXPECT_EQ(api.call("POST", base + "/models/m-new/enabled", "{}").status, 422u);
    // An unknown model is no error: the answer is the provider, unchanged. An unknown provider
    // gives 404 on the add, bulk and delete routes.
    EXPECT_EQ(api.json("POST", base + "/models/unknown/enabled", R"({"enabled":true})"), off);

    Json removed = api.json("DELETE", base + "/models/gpt-4o");
    ASSERT_EQ(removed["models"].size(), 1u);
    // Removing the first entry moves "m-new" from index 1 to index 0.
    EXPECT_EQ(removed["models"][0]["id"], "m-new");
    EXPECT_EQ(api.call("DELETE", "/api/providers/nope/models/x").status, 404u);
}

TEST(SettingsProviders, CatalogueIsFixed)
{
    SettingsApi api;
    Json c = api.json("GET", "/api/models");
    // Stops the test on a wrong count, because the checks below index into this array.
    ASSERT_EQ(c["providers"].size(), 3u);
    // Pairs each provider id with its number of models, so one comparison covers the order, the
    // ids and the counts.
    std::vector<std::pair<std::string, size_t>> shape;
    for (auto& p : c["providers"])
        shape.emplace_back(p["id"].get<std::string>(), p["models"].size());
    EXPECT_EQ(shape, (std::vector<std::pair<std::string, size_t>>{{"openai", 4}, {"anthropic", 3}, {"ollama", 3}}));
    EXPECT_EQ(c["providers"][2]["name"], "Ollama (Local)");
    EXPECT_EQ(c["providers"][0]["models"][1], Json::parse(R"({"id":"gpt-4o-mini","name":"GPT-4o Mini"})"));
}
