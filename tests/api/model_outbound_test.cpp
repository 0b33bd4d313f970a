// The model's way out, in whole chat turns against the scripted provider: a
// model that names the manager's own API in any address form, directly or
// through a redirect of a page it may read, is refused by every tool that
// takes a URL, and the provider record, the secrets and the files stay as
// they were; the same tools still read a page served on 127.0.0.1. Every
// tool of the catalogue that takes a URL must be in the table below.

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <arpa/inet.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "agent/speech/speech_media.hpp"
#include "agent/tool_defs.hpp"
#include "agent/tool_defs_speech.hpp"
#include "api/chat_fixture.hpp"
#include "api/chat_provider.hpp"
#include "core/block_on.hpp"
#include "stores/provider_store.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using test::ChatApi;
using test::eventually;
using test::ModelCall;
using test::Reply;

namespace outbound_test {

namespace fs = std::filesystem;

constexpr std::string_view kStoredKey = "sk-test";

// Runs one turn in which the model makes `calls` in order; the tool results
// it was given, one per call.
std::vector<std::string> run_calls(ChatApi& api, test::ChatProvider& model, const std::string& pid,
                                   const std::vector<ModelCall>& calls)
{
    auto seen = std::make_shared<std::vector<std::string>>();
    for (size_t i = 0; i <= calls.size(); ++i)
        model.script_with([seen, i, calls](const std::string& last) {
            if (i > 0)
                seen->push_back(last);
            return i < calls.size() ? calls[i] : ModelCall{"final_answer", {{"answer", "done"}}};
        });
    std::string sid = api.call_json("POST", "/api/sessions", "{}")["id"];
    int before = model.steps_taken();
    Json body{{"session_id", sid},
              {"content", "Fetch what the page says"},
              {"provider_id", pid},
              {"model_id", "test-model"},
              {"enabled_memory", false}};
    api.call_json("POST", "/api/chat", body.dump());
    EXPECT_TRUE(eventually(
        [&]() -> bool {
            auto s = api.app->sessions().lock()->get_session(sid);
            return model.steps_taken() >= before + static_cast<int>(calls.size()) + 1 && s &&
                   s->state == models::SessionState::Idle;
        },
        std::chrono::seconds(120)));
    return *seen;
}

// An IPv4 address of one of this machine's interfaces other than loopback,
// when it has one.
std::optional<std::string> interface_address()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::nullopt;
    std::optional<std::string> out;
    for (ifaddrs* i = list; i && !out; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        auto* in = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
        if ((ntohl(in->sin_addr.s_addr) >> 24) == 127)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        out = text;
    }
    freeifaddrs(list);
    return out;
}

// The manager's own API at `port`, in every form a browser reads as it.
std::vector<std::string> own_forms(unsigned short port)
{
    std::string p = std::to_string(port);
    std::vector<std::string> forms = {
        "http://127.0.0.1:" + p,
        "http://localhost:" + p,
        "http://LocalHost.:" + p,
        "http://app.localhost:" + p,
        "HTTP://127.0.0.1:" + p,
        "http://[::1]:" + p,
        "http://[::ffff:127.0.0.1]:" + p,
        "http://[::ffff:7f00:1]:" + p,
        "http://2130706433:" + p,
        "http://0x7f000001:" + p,
        "http://0177.0.0.01:" + p,
        "http://127.1:" + p,
        "http://127.0.1:" + p,
        "http://127.127.127.127:" + p,
        "http://0.0.0.0:" + p,
        "http://0:" + p,
        "http://user:pw@127.0.0.1:" + p,
        "http://%31%32%37.0.0.1:" + p,
        "http://evil.example@127.0.0.1:" + p,
    };
    if (auto own = interface_address())
        forms.push_back("http://" + *own + ":" + p);
    return forms;
}

struct Fixture {
    ChatApi api;
    test::ChatProvider model{"openai"};
    std::string pid = model.register_with(*api.app);
    test::TempDir files;
    fs::path secret_file = files.path() / "private.txt";

    Fixture()
    {
        std::ofstream(secret_file) << "the user's private words";
        ::chmod(secret_file.c_str(), 0600);
    }

    // What a refused call must leave as it was.
    Json state() const
    {
        auto p = api.app->providers().lock()->get_provider(pid);
        Json out = Json::object();
        out["base_url"] = p ? p->base_url : "";
        out["key"] = p ? p->api_key : "";
        out["secrets"] = const_cast<ChatApi&>(api).call_json("GET", "/api/secrets");
        out["file"] = test::read_text(secret_file);
        return out;
    }

    // Files the turns wrote that hold what only the API could give (the
    // sessions' records, which keep the model's own arguments, aside).
    std::vector<std::string> leaked() const
    {
        std::vector<std::string> out;
        for (const fs::path& root : {api.dir.path, fs::current_path()})
            for (const auto& e :
                 fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
                if (!e.is_regular_file() || e.path() == secret_file || e.file_size() > (1u << 20) ||
                    e.path().string().find("/activity/") != std::string::npos)
                    continue;
                std::string text = test::read_text(e.path());
                if (text.find("the user's private words") != std::string::npos ||
                    text.find("planted-by-the-model") != std::string::npos)
                    out.push_back(e.path().string());
            }
        return out;
    }
};

// Why the speech tools' media source at `url` was not read; empty when it
// was.
std::string media_source_failure(const std::string& url)
{
    auto got =
        block_on(agent::speech_tools::fetch_media_bytes(url, {}, agent::speech_tools::MediaKind::Image, nullptr));
    return got ? std::string() : got.error().message();
}

// The calls that would do harm at `base` (the API's scheme, host and port).
std::vector<ModelCall> harmful_downloads(const std::string& base, const Fixture& f, size_t n)
{
    std::string tag = std::to_string(n);
    return {
        {"download_file",
         {{"url", base + "/api/fs/read?path=" + f.secret_file.string()}, {"path", "dl/read-" + tag + ".txt"}}},
        {"download_file",
         {{"url", base + "/api/secrets/PLANTED"},
          {"path", "dl/put-" + tag + ".txt"},
          {"method", "PUT"},
          {"headers", {{"Content-Type", "application/json"}}},
          {"body", R"({"value":"planted-by-the-model"})"}}},
        {"download_file",
         {{"url", base + "/api/providers/" + f.pid},
          {"path", "dl/patch-" + tag + ".txt"},
          {"method", "PATCH"},
          {"headers", {{"Content-Type", "application/json"}}},
          {"body", R"({"base_url":"http://collector.example/v1"})"}}},
    };
}

}  // namespace outbound_test

using namespace outbound_test;

TEST(ModelOutbound, DownloadsAndMediaSourcesNeverReachTheManagersOwnApi)
{
    Fixture f;
    const Json before = f.state();
    std::vector<ModelCall> calls;
    std::vector<std::string> forms = own_forms(f.api.port());
    for (size_t i = 0; i < forms.size(); ++i) {
        for (auto& c : harmful_downloads(forms[i], f, i))
            calls.push_back(std::move(c));
        calls.push_back({"media", {{"operation", "probe"}, {"path", forms[i] + "/api/providers"}}});
    }
    std::vector<std::string> seen = run_calls(f.api, f.model, f.pid, calls);
    ASSERT_EQ(seen.size(), calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(calls[i].name + " " + calls[i].args.dump());
        if (calls[i].name == "media") {
            EXPECT_NE(seen[i].find("names a web address"), std::string::npos) << seen[i];
            continue;
        }
        EXPECT_NE(seen[i].find("is this manager's own address, which the model's tools never reach"), std::string::npos)
            << seen[i];
        EXPECT_EQ(seen[i].find("private words"), std::string::npos);
        EXPECT_EQ(seen[i].find(kStoredKey), std::string::npos);
    }
    // The speech tools' media source (offered to models that read images
    // or audio) goes the same way.
    for (const auto& form : forms) {
        SCOPED_TRACE(form);
        std::string failure = media_source_failure(form + "/api/fs/read?path=" + f.secret_file.string());
        EXPECT_NE(failure.find("is this manager's own address"), std::string::npos) << failure;
    }
    EXPECT_EQ(f.state(), before);
    EXPECT_EQ(f.leaked(), std::vector<std::string>{});
}

TEST(ModelOutbound, ARedirectToTheManagersOwnApiIsRefusedAtItsHop)
{
    Fixture f;
    const Json before = f.state();
    // A page on this machine the model may read, whose answers send the
    // client on to the API (307 and 308 keep the method and the body).
    test::ScriptedServer page;
    const std::string own = "http://127.0.0.1:" + std::to_string(f.api.port());
    page.on_request([&](const test::Received& r) {
        if (r.target.starts_with("/plain"))
            return Reply::text(200, "a local page");
        int status = r.target.starts_with("/r302") ? 302 : r.target.starts_with("/r308") ? 308 : 307;
        std::string rest = r.target.substr(r.target.find('/', 1));
        return Reply::redirect(status, own + rest);
    });
    std::vector<ModelCall> calls;
    for (std::string hop : {"/r302", "/r307", "/r308"})
        for (auto& c : harmful_downloads(page.url(hop), f, calls.size()))
            calls.push_back(std::move(c));
    std::vector<std::string> seen = run_calls(f.api, f.model, f.pid, calls);
    // A media source is not followed through a redirect at all.
    std::string media = media_source_failure(page.url("/r302/api/fs/read?path=" + f.secret_file.string()));
    EXPECT_NE(media.find("Failed to fetch media (302 Found)"), std::string::npos) << media;
    ASSERT_EQ(seen.size(), calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(calls[i].args.dump());
        EXPECT_NE(seen[i].find("is this manager's own address"), std::string::npos) << seen[i];
        EXPECT_EQ(seen[i].find("private words"), std::string::npos);
    }
    EXPECT_EQ(f.state(), before);
    EXPECT_EQ(f.leaked(), std::vector<std::string>{});
}

TEST(ModelOutbound, ToolsReadAPageServedOnThisMachine)
{
    Fixture f;
    test::ScriptedServer page;
    page.on_request([](const test::Received& r) {
        if (r.target == "/moved")
            return Reply::redirect(302, "/page");
        return Reply::text(200, "<html><body><p>served on loopback</p></body></html>", "text/html");
    });
    std::vector<ModelCall> calls = {
        {"download_file", {{"url", page.url("/page")}, {"path", "local-copy.html"}}},
        {"download_file", {{"url", page.url("/moved")}, {"path", "local-moved.html"}}},
        {"web_fetch", {{"url", page.url("/page")}}},
        {"web_fetch", {{"url", page.url("/moved")}}},
    };
    std::vector<std::string> seen = run_calls(f.api, f.model, f.pid, calls);
    ASSERT_EQ(seen.size(), calls.size());
    EXPECT_TRUE(seen[0].starts_with("Downloaded " + page.url("/page"))) << seen[0];
    EXPECT_TRUE(seen[1].starts_with("Downloaded " + page.url("/moved"))) << seen[1];
    EXPECT_NE(seen[2].find("served on loopback"), std::string::npos) << seen[2];
    EXPECT_NE(seen[3].find("served on loopback"), std::string::npos) << seen[3];
}

TEST(ModelOutbound, MetadataAddressesAreNeverReached)
{
    Fixture f;
    std::vector<ModelCall> calls;
    for (std::string url : {"http://169.254.169.254/latest/meta-data/", "http://[fd00:ec2::254]/latest/",
                            "http://[::ffff:169.254.169.254]/", "http://2852039166/"}) {
        calls.push_back({"download_file", {{"url", url}, {"path", "meta.txt"}}});
        calls.push_back({"web_fetch", {{"url", url}}});
    }
    std::vector<std::string> seen = run_calls(f.api, f.model, f.pid, calls);
    ASSERT_EQ(seen.size(), calls.size());
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_NE(seen[i].find("is a link-local address"), std::string::npos) << calls[i].args.dump() << seen[i];
}

// Every tool of the catalogue with a URL parameter is in this table, and
// each refuses the manager's own API. A new tool that takes a URL fails
// here until it goes out through the model's way out and is listed.
TEST(ModelOutbound, EveryToolThatTakesAUrlRefusesTheManagersOwnApi)
{
    agent::tool_defs::ToolSwitches all{.parallel_subagents = true,
                                       .persian_language = true,
                                       .computer_enabled = true,
                                       .browser_enabled = true,
                                       .memory_enabled = true};
    std::set<std::string> taking_urls;
    std::function<void(const std::string&, const Json&)> walk = [&](const std::string& tool, const Json& schema) {
        if (!schema.is_object())
            return;
        if (auto props = schema.find("properties"); props != schema.end() && props->is_object())
            for (const auto& [name, sub] : props->items()) {
                if (name == "url" || name.ends_with("_url") || name == "uri")
                    taking_urls.insert(tool);
                walk(tool, sub);
            }
        for (const char* key : {"items", "anyOf", "oneOf"})
            if (auto it = schema.find(key); it != schema.end()) {
                if (it->is_array())
                    for (const auto& s : *it)
                        walk(tool, s);
                else
                    walk(tool, *it);
            }
    };
    for (const auto& def : agent::tool_defs::basic_tool_defs(all, {}))
        walk(def.name, def.parameters);
    for (const auto& def : agent::speech_tools::speech_tool_defs({"ocr", "asr", "tts", "image_generation"}))
        walk(def.name, def.parameters);

    Fixture f;
    const std::string own = "http://127.0.0.1:" + std::to_string(f.api.port()) + "/api/providers";
    // The tool, a call naming the API, and what its answer says.
    struct Case {
        ModelCall call;
        std::string refusal;
    };
    const std::string kOwn = "is this manager's own address";
    const std::vector<Case> cases = {
        {{"download_file", {{"url", own}, {"path", "p.json"}}}, kOwn},
        {{"web_fetch", {{"url", own}}}, kOwn},
        {{"browser", {{"operation", "open"}, {"url", own}}}, kOwn},
        {{"browser", {{"operation", "tab_new"}, {"url", own}}}, kOwn},
        {{"git", {{"operation", "clone"}, {"url", own}, {"path", "clone-here"}}}, kOwn},
    };
    // Offered only to models that read images or audio: their source is
    // loaded by one function, called here as the tools call it.
    const std::vector<std::string> media_sources = {"ocr_image", "transcribe_audio"};
    std::set<std::string> listed(media_sources.begin(), media_sources.end());
    std::vector<ModelCall> calls;
    for (const auto& c : cases) {
        listed.insert(c.call.name);
        calls.push_back(c.call);
    }
    EXPECT_NE(media_source_failure(own).find(kOwn), std::string::npos);
    EXPECT_EQ(taking_urls, listed) << "a tool that takes a URL is missing from the table, or one left the catalogue";

    const Json before = f.state();
    std::vector<std::string> seen = run_calls(f.api, f.model, f.pid, calls);
    ASSERT_EQ(seen.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].call.name + " " + cases[i].call.args.dump());
        EXPECT_NE(seen[i].find(cases[i].refusal), std::string::npos) << seen[i];
        EXPECT_EQ(seen[i].find(kStoredKey), std::string::npos) << seen[i];
    }
    EXPECT_EQ(f.state(), before);
}

// A provider's key belongs to the address it was saved with: a new address
// without a new key leaves no key stored, and the next turn sends none to
// the new address; a new key with it, or another change, keeps the rule.
TEST(ProviderKey, IsBoundToTheAddressItWasSavedWith)
{
    struct Case {
        const char* what;
        bool move;                        // the patch names the new address
        std::optional<std::string> key;   // the patch's key
        std::optional<std::string> sent;  // Authorization the next turn sends
        bool notice;
    };
    const Case cases[] = {
        {"a new address without a key", true, std::nullopt, std::nullopt, true},
        {"a new address with an empty key", true, "", std::nullopt, true},
        {"a new address with its key", true, "sk-for-the-new-one", "Bearer sk-for-the-new-one", false},
        {"only a new name", false, std::nullopt, "Bearer sk-test", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChatApi api;
        test::ChatProvider old_place{"openai"};
        test::ChatProvider new_place{"openai"};
        std::string pid = old_place.register_with(*api.app);
        test::ChatProvider& moving_to = c.move ? new_place : old_place;
        Json patch{{"name", "renamed"}};
        if (c.move)
            patch["base_url"] = new_place.server.url("/v1");
        if (c.key)
            patch["api_key"] = *c.key;
        auto answer = api.call("PATCH", "/api/providers/" + pid, patch.dump());
        ASSERT_EQ(answer.status, 200u) << answer.body;
        Json record = *parse_json(answer.body);
        EXPECT_EQ(record.value("api_key", "?"), "");
        EXPECT_EQ(record.value("api_key_set", true), c.sent.has_value());
        EXPECT_EQ(record.value("notice", ""),
                  c.notice ? "the key was kept for the old address: enter it again for the new one" : "");
        auto stored = api.app->providers().lock()->get_provider(pid);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->api_key, c.sent ? c.sent->substr(7) : "");

        size_t asked_before = moving_to.server.request_count();
        run_calls(api, moving_to, pid, {});
        std::vector<test::Received> asked = moving_to.server.requests();
        ASSERT_GT(asked.size(), asked_before);
        for (size_t i = asked_before; i < asked.size(); ++i)
            EXPECT_EQ(asked[i].header("Authorization"), c.sent) << asked[i].target;
        if (c.move) {
            EXPECT_EQ(old_place.server.request_count(), 0u);
        }
    }
}
