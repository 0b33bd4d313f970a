// Model discovery and capability probes against scripted provider endpoints
// on 127.0.0.1 speaking the OpenAI-compatible, Anthropic and Ollama list
// formats and Chat Completions.

#include <gtest/gtest.h>

#include "api/models_routes.hpp"
#include "api/settings_fixture.hpp"
#include "chat/model_listing.hpp"
#include "chat/model_probes.hpp"
#include "http/client.hpp"
#include "stores/provider_store.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::api::providers;
using namespace pelunox::chat;
using pelunox::test::Received;
using pelunox::test::Reply;
using pelunox::test::ScriptedServer;
using pelunox::test::SettingsApi;

namespace {

std::string make_provider(SettingsApi& api, const std::string& name, const std::string& base_url,
                          const std::string& key)
{
    Json body = {{"name", name}, {"base_url", base_url}, {"api_key", key}};
    return api.json("POST", "/api/providers", body.dump())["id"];
}

std::vector<std::string> ids_of(const Json& models)
{
    std::vector<std::string> out;
    for (auto& m : models)
        out.push_back(m["id"].get<std::string>());
    return out;
}

// The effort carried by a probe body, in either form.
std::string effort_of(const Received& r)
{
    Json b = Json::parse(r.body);
    if (b.contains("reasoning_effort"))
        return "top:" + b["reasoning_effort"].get<std::string>();
    if (b.contains("chat_template_kwargs") && b["chat_template_kwargs"].contains("reasoning_effort"))
        return "kwargs:" + b["chat_template_kwargs"]["reasoning_effort"].get<std::string>();
    return "other";
}

}  // namespace

TEST(SettingsDiscovery, ListsEachWireForm)
{
    ScriptedServer server;
    server.on_request([](const Received& r) {
        if (r.target == "/anth/v1/models" && r.header("x-api-key"))
            return Reply::json(500, "{}");
        if (r.target == "/anth/v1/models" && !r.header("authorization"))
            return Reply::json(200, R"({"data":[{"id":"claude-x","display_name":"Claude X"},{"id":"c2"},{"name":"x"}]})");
        if (r.target == "/compat/models")
            return Reply::json(200, R"({"object":"list","data":[{"id":"gpt-4o","owned_by":"me"},{"id":"whisper-1"}]})");
        if (r.target == "/api/tags")
            return Reply::json(200, R"({"models":[{"name":"llava:7b","size":1},{"name":"qwen3:8b"}]})");
        return Reply::text(404, "nope");
    });
    SettingsApi api;

    std::string compat = make_provider(api, "My Endpoint", server.url("/compat"), "sk-compat");
    auto found = api.call("POST", "/api/providers/" + compat + "/discover");
    ASSERT_EQ(found.status, 200u) << found.body;
    Json answer = *parse_json(found.body);
    EXPECT_EQ(answer["provider_id"], compat);
    EXPECT_EQ(answer["models"][0], Json::parse(R"({"id":"gpt-4o","name":"gpt-4o","supports_image":true,)"
                                               R"("supports_audio":false,"supports_video":true,"enabled":true,"tools":[]})"));
    EXPECT_EQ(answer["models"][1]["supports_audio"], true);
    auto sent = server.requests().back();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.header("authorization"), "Bearer sk-compat");

    // Ollama: the name decides the kind (trimmed, any case); never credentials.
    std::string ollama = make_provider(api, " Ollama ", server.url(), "secret");
    Json listed = api.json("POST", "/api/providers/" + ollama + "/discover");
    EXPECT_EQ(ids_of(listed["models"]), (std::vector<std::string>{"llava:7b", "qwen3:8b"}));
    EXPECT_EQ(listed["models"][0]["name"], "llava:7b");
    EXPECT_EQ(listed["models"][0]["supports_image"], true);
    sent = server.requests().back();
    EXPECT_EQ(sent.target, "/api/tags");
    EXPECT_FALSE(sent.header("authorization"));

    // Anthropic without a key: no key headers; display names; missing id empty.
    std::string anthropic = make_provider(api, "anthropic", server.url("/anth"), "");
    Json a = api.json("POST", "/api/providers/" + anthropic + "/discover");
    EXPECT_EQ(ids_of(a["models"]), (std::vector<std::string>{"claude-x", "c2", ""}));
    EXPECT_EQ(a["models"][0]["name"], "Claude X");
    EXPECT_EQ(a["models"][1]["name"], "c2");
    EXPECT_FALSE(server.requests().back().header("anthropic-version"));

    // Nothing of a discovery is stored.
    EXPECT_TRUE(api.json("GET", "/api/providers/" + compat)["models"].empty());
}

TEST(SettingsDiscovery, FailedListingsAnswer502)
{
    ScriptedServer server;
    server.on_request([](const Received& r) {
        if (r.target == "/notfound/models")
            return Reply::text(404, "nope");
        if (r.target == "/keyerr/models")
            return Reply::json(401, R"({"error":{"message":"Bad key","code":"invalid_api_key"}})");
        if (r.target == "/garbage/models")
            return Reply::text(200, "not json");
        if (r.target == "/array/models")
            return Reply::json(200, "[]");
        return Reply::json(200, R"({"data":"not a list"})");
    });
    struct Case {
        const char* path;
        unsigned status;
        std::string expect;
    };
    const Case cases[] = {
        {"/notfound", 502, R"({"error":"HTTP 404 Not Found: nope"})"},
        {"/keyerr", 502, R"x({"error":"HTTP 401: Bad key (invalid_api_key)"})x"},
        {"/array", 200, R"({"provider_id":"PID","models":[]})"},
        {"/other", 200, R"({"provider_id":"PID","models":[]})"},
    };
    SettingsApi api;
    for (const auto& c : cases) {
        std::string pid = make_provider(api, "x", server.url(c.path), "");
        auto r = api.call("POST", "/api/providers/" + pid + "/discover");
        std::string expect = c.expect;
        if (auto at = expect.find("PID"); at != std::string::npos)
            expect.replace(at, 3, pid);
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.body, expect) << c.path;
    }
    std::string garbage = make_provider(api, "x", server.url("/garbage"), "");
    Json bad = api.json("POST", "/api/providers/" + garbage + "/discover");
    EXPECT_TRUE(bad["error"].get<std::string>().starts_with("Bad JSON: ")) << bad;
    EXPECT_EQ(api.call("POST", "/api/providers/nope/discover").status, 404u);
    // A dead endpoint is a 502 with the client's own description.
    std::string dead = make_provider(api, "x", "http://127.0.0.1:9", "");
    EXPECT_EQ(api.call("POST", "/api/providers/" + dead + "/discover").status, 502u);
}

TEST(SettingsDiscovery, AutoDiscoveryKeepsTheBestFiveAndLeavesKnownEntries)
{
    ScriptedServer server;
    Json list = Json::object();
    list["data"] = Json::array();
    for (int i = 1; i <= 11; ++i)
        list["data"].push_back(Json{{"id", fmt::format("plain-{}", i)}});
    list["data"].push_back(Json{{"id", "deepseek-reasoner"}});
    server.on_request([body = list.dump()](const Received& r) {
        if (r.target == "/v1/models")
            return Reply::json(200, body);
        return Reply::json(500, "{}");  // the probes learn nothing
    });
    SettingsApi api;
    std::string pid = make_provider(api, "lab", server.url("/v1"), "");
    api.call("POST", "/api/providers/" + pid + "/models", R"({"model_id":"plain-2","name":"Mine"})");
    api.call("POST", "/api/providers/" + pid + "/models/plain-2/enabled", R"({"enabled":false})");

    Json kept = api.json("POST", "/api/providers/" + pid + "/auto-discover");
    EXPECT_EQ(ids_of(kept["models"]),
              (std::vector<std::string>{"deepseek-reasoner", "plain-1", "plain-2", "plain-3", "plain-4"}));
    EXPECT_EQ(kept["models"][2]["enabled"], true);  // as listed, not as stored

    Json stored = api.json("GET", "/api/providers/" + pid)["models"];
    EXPECT_EQ(ids_of(stored), (std::vector<std::string>{"plain-2", "deepseek-reasoner", "plain-1", "plain-3", "plain-4"}));
    EXPECT_EQ(stored[0]["name"], "Mine");
    EXPECT_EQ(stored[0]["enabled"], false);
    // Every kept model gets both probes: 5 image requests and 5 first effort tests.
    EXPECT_TRUE(server.wait_for_requests(1 + 10 + 1));
}

TEST(SettingsDiscovery, ThinkingHints)
{
    const std::pair<const char*, unsigned> cases[] = {
        {"DeepSeek-REASONER", 2}, {"qwen-thinking-reasoner", 2}, {"deepseek-v4", 2}, {"o3-mini", 1},
        {"gpt-o3", 0},           {"x-o1-y", 1},                  {"Gemini-2.5-pro", 1}, {"gpt-4o", 0},
        {"claude-thinking", 1},
    };
    for (auto [id, hint] : cases)
        EXPECT_EQ(model_thinking_hint(id), hint) << id;
    std::vector<models::Model> listed;
    for (const char* id : {"a", "o3", "b", "r-reasoner", "c", "d", "e"})
        listed.push_back(models::Model::hinted(id, id));
    std::vector<std::string> kept;
    for (auto& m : rank_for_auto_discovery(listed))
        kept.push_back(m.id);
    EXPECT_EQ(kept, (std::vector<std::string>{"r-reasoner", "o3", "a", "b", "c"}));
}

TEST(SettingsDiscovery, ImageSupportLookup)
{
    SettingsApi api;
    std::string a = make_provider(api, "a", "http://127.0.0.1:9/a", "");
    std::string b = make_provider(api, "b", "http://127.0.0.1:9/b", "");
    {
        auto store = api.app->providers().lock();
        (void)store->add_model(a, "plain", "");
        (void)store->add_model(b, "only-b", "");
        (void)store->set_model_image_support(b, "only-b", true);
        (void)store->set_model_enabled(b, "only-b", false);
        (void)store->add_model(b, "plain", "");
        (void)store->set_model_image_support(b, "plain", true);
    }
    struct Case {
        std::string provider, model;
        bool expect;
    };
    const Case cases[] = {
        {"", "   ", false},        {b, "only-b", true},  {"", "only-b", true},
        {a, "only-b", true},       {a, "plain", false},  {b, "plain", true},
        {b + " ", "only-b", true}, {"", "missing", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(model_supports_image(*api.app, c.provider, c.model), c.expect) << c.provider << "/" << c.model;
}

TEST(SettingsDiscovery, ImageProbeVerdicts)
{
    struct Case {
        Reply reply;
        ImageVerdict expect;
    };
    const Case cases[] = {
        {Reply::text(200, "anything"), ImageVerdict::Yes},
        {Reply::json(400, R"({"error":{"message":"content type image_url is not supported"}})"), ImageVerdict::No},
        {Reply::json(400, R"({"error":{"message":"max_tokens too small"}})"), ImageVerdict::Undecided},
        {Reply::text(404, "image"), ImageVerdict::Undecided},
        {Reply::text(422, "no vision"), ImageVerdict::Undecided},
        {Reply::text(500, "image"), ImageVerdict::Undecided},
    };
    for (const auto& c : cases) {
        ScriptedServer server;
        server.push(c.reply);
        models::Provider p{"id", "openai", server.url("/v1/"), "sk-x", {}, "", ""};
        auto verdict = test::run_async<ImageVerdict>([&]() -> boost::asio::awaitable<ImageVerdict> {
            auto client_executor = co_await boost::asio::this_coro::executor;
            http::Client client(client_executor);
            co_return co_await probe_image_support(client, probe_endpoint(p, "vis"));
        });
        EXPECT_EQ(verdict, c.expect) << c.reply.body();
        ASSERT_EQ(server.request_count(), 1u);
        auto r = server.requests()[0];
        EXPECT_EQ(r.target, "/v1/chat/completions");
        EXPECT_EQ(r.header("authorization"), "Bearer sk-x");
        Json body = Json::parse(r.body);
        EXPECT_EQ(body["messages"][0]["content"][1]["image_url"]["url"], std::string(kProbeImage));
        EXPECT_EQ(body["max_tokens"], 1);
    }
    // Not an OpenAI-compatible endpoint: nothing is sent.
    ScriptedServer quiet;
    models::Provider ollama{"id", "ollama", quiet.url(), "", {}, "", ""};
    auto verdict = test::run_async<ImageVerdict>([&]() -> boost::asio::awaitable<ImageVerdict> {
        auto client_executor = co_await boost::asio::this_coro::executor;
        http::Client client(client_executor);
        co_return co_await probe_image_support(client, probe_endpoint(ollama, "llava"));
    });
    EXPECT_EQ(verdict, ImageVerdict::Undecided);
    EXPECT_EQ(quiet.request_count(), 0u);
}

TEST(SettingsDiscovery, EffortSearch)
{
    using Answer = std::function<int(const std::string& effort)>;
    struct Case {
        const char* what;
        Answer status;  // status per request, by the effort it carries
        std::optional<EffortFindings> expect;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"top level, medium refused",
         [](const std::string& e) { return e == "top:medium" ? 400 : 200; },
         EffortFindings{"reasoning_effort", {"low", "high", "xhigh"}},
         {"top:low", "top:medium", "top:high", "top:xhigh"}},
        {"template form",
         [](const std::string& e) { return e.starts_with("top:") ? 400 : 200; },
         EffortFindings{"chat_template_kwargs", {"low", "medium", "high", "xhigh"}},
         {"top:low", "kwargs:low", "kwargs:medium", "kwargs:high", "kwargs:xhigh"}},
        {"no effort, thinking switch works",
         [](const std::string& e) { return e == "other" ? 200 : 400; },
         EffortFindings{"chat_template_kwargs", {}},
         {"top:low", "kwargs:low", "other"}},
        {"no effort, thinking switch fails",
         [](const std::string&) { return 400; },
         EffortFindings{"reasoning_effort", {}},
         {"top:low", "kwargs:low", "other"}},
        {"server error midway", [](const std::string& e) { return e == "top:high" ? 500 : 200; }, std::nullopt,
         {"top:low", "top:medium", "top:high"}},
        {"inconclusive first test", [](const std::string&) { return 503; }, std::nullopt, {"top:low"}},
    };
    for (const auto& c : cases) {
        ScriptedServer server;
        server.on_request([&](const Received& r) { return Reply::json(c.status(effort_of(r)), "{}"); });
        models::Provider p{"id", "Local vLLM", server.url("/v1"), "", {}, "", ""};
        auto found = test::run_async<std::optional<EffortFindings>>(
            [&]() -> boost::asio::awaitable<std::optional<EffortFindings>> {
                auto client_executor = co_await boost::asio::this_coro::executor;
                http::Client client(client_executor);
                co_return co_await probe_supported_efforts(client, probe_endpoint(p, "m"));
            });
        EXPECT_EQ(found, c.expect) << c.what;
        std::vector<std::string> sent;
        for (auto& r : server.requests())
            sent.push_back(effort_of(r));
        EXPECT_EQ(sent, c.sent) << c.what;
    }
}

TEST(SettingsDiscovery, ProbesStartedByTheRoutesWriteTheStore)
{
    ScriptedServer server;
    server.on_request([](const Received& r) {
        if (effort_of(r) == "top:xhigh")
            return Reply::json(400, R"({"error":{"message":"unknown reasoning_effort"}})");
        return Reply::json(200, R"({"choices":[]})");
    });
    SettingsApi api;
    std::string pid = make_provider(api, "vllm", server.url("/v1"), "");
    api.call("POST", "/api/providers/" + pid + "/models", R"({"model_id":"text-only"})");
    Json entry;
    ASSERT_TRUE(test::settings_eventually([&] {
        entry = api.json("GET", "/api/providers/" + pid)["models"][0];
        return entry.contains("supported_efforts") && entry["supports_image"] == true;
    })) << entry;
    EXPECT_EQ(entry["effort_format"], "reasoning_effort");
    EXPECT_EQ(entry["supported_efforts"], Json::parse(R"(["low","medium","high"])"));
    EXPECT_EQ(entry["reasoning_effort"], "high");
    EXPECT_EQ(entry["supports_thinking"], true);
    EXPECT_TRUE(server.wait_for_requests(5));  // 1 image + 4 effort tests

    // Listing backfills at most once per model and run; an entry that has its
    // list is never probed again.
    size_t before = server.request_count();
    api.call("GET", "/api/providers");
    api.call("GET", "/api/providers");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server.request_count(), before);

    // A model known not to think gets an empty list from the first listing.
    {
        auto store = api.app->providers().lock();
        (void)store->add_model(pid, "plain", "");
        (void)store->set_model_thinking(pid, "plain", false);
    }
    Json first = api.json("GET", "/api/providers");
    EXPECT_FALSE(first[0]["models"][1].contains("supported_efforts"));
    Json later = api.json("GET", "/api/providers/" + pid)["models"][1];
    EXPECT_EQ(later["supported_efforts"], Json::array());
    EXPECT_EQ(server.request_count(), before);
}

TEST(SettingsDiscovery, UndecidedEffortSearchKeepsTheStoredEffort)
{
    ScriptedServer server;
    server.on_request([](const Received&) { return Reply::json(500, "{}"); });
    SettingsApi api;
    Json file = Json::object();
    file["p1"] = Json::parse(R"({"id":"p1","name":"vllm","base_url":"","api_key":"","models":[
        {"id":"stored","name":"stored","reasoning_effort":"medium","enabled":true,"tools":[]},
        {"id":"bare","name":"bare","enabled":true,"tools":[]},
        {"id":"done","name":"done","supported_efforts":[],"enabled":true,"tools":[]}],
        "tools_base_url":"","tools_key":""})");
    file["p1"]["base_url"] = server.url("/v1");
    test::write_text(api.dir.path / "config" / "providers.json", to_pretty_json(file));
    *api.app->providers().lock() = stores::ProviderStore(api.dir.path / "config");
    auto provider = *api.app->providers().lock()->get_provider("p1");

    boost::asio::io_context io;
    for (const char* id : {"stored", "bare", "done", "  "})
        probe_model_reasoning_effort(io.get_executor(), api.state, "p1", id, provider);
    io.run();
    EXPECT_EQ(server.request_count(), 2u);  // one failed first test each for "stored" and "bare"
    auto after = *api.app->providers().lock()->get_provider("p1");
    EXPECT_EQ(after.models[0].supported_efforts, (std::vector<std::string>{"medium"}));
    EXPECT_EQ(after.models[0].supports_thinking, true);
    EXPECT_FALSE(after.models[0].effort_format);
    EXPECT_FALSE(after.models[1].supported_efforts);
    EXPECT_EQ(after.models[2].supported_efforts, std::vector<std::string>{});
}
