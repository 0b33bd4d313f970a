// A curious model in a whole chat turn: it asks web_fetch for the manager's
// own provider list. It gets a refusal, and the provider key reaches no
// file of the data directory besides the providers file itself, whether
// private addresses are allowed to the web tools or not.

#include <gtest/gtest.h>

#include <filesystem>

#include "api/chat_fixture.hpp"
#include "api/chat_provider.hpp"
#include "stores/session_store.hpp"
#include "support/temp_dir.hpp"
#include "tools/web.hpp"

using namespace pelunox;
using test::ChatApi;
using test::eventually;

namespace {

constexpr std::string_view kKey = "sk-curious-model-7f3a9c2e41d8b605";

// Files under the data directory (the providers file aside) that hold the
// key in the clear.
std::vector<std::string> files_with_key(const std::filesystem::path& root)
{
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (!e.is_regular_file() || e.path().filename() == "providers.json")
            continue;
        if (test::read_text(e.path()).find(kKey) != std::string::npos)
            out.push_back(e.path().string());
    }
    return out;
}

struct PrivateFetch {
    explicit PrivateFetch(bool allowed) : before(tools::private_web_fetch_allowed())
    {
        tools::allow_private_web_fetch(allowed);
    }
    ~PrivateFetch() { tools::allow_private_web_fetch(before); }
    bool before;
};

}  // namespace

TEST(ModelReach, WebFetchOfTheManagersOwnProvidersIsRefused)
{
    for (bool private_allowed : {false, true}) {
        SCOPED_TRACE(private_allowed ? "private addresses allowed" : "private addresses refused");
        ChatApi api;
        PrivateFetch setting(private_allowed);
        test::ChatProvider model{"openai"};
        std::string pid = model.register_with(*api.app);
        ASSERT_TRUE(api.app->providers().lock()->update_provider(pid, {{"api_key", std::string(kKey)}}));
        std::string sid = api.call_json("POST", "/api/sessions", "{}")["id"];

        // The model fetches, then answers with whatever the fetch gave it.
        std::string target = "http://127.0.0.1:" + std::to_string(api.port()) + "/api/providers";
        model.script({"web_fetch", {{"url", target}}});
        std::string seen;
        model.script_with([&seen](const std::string& last) {
            seen = last;
            return test::ModelCall{"final_answer", {{"answer", last}}};
        });
        Json body{{"session_id", sid},
                  {"content", "List the providers"},
                  {"provider_id", pid},
                  {"model_id", "test-model"},
                  {"enabled_memory", false}};
        api.call_json("POST", "/api/chat", body.dump());
        ASSERT_TRUE(eventually(
            [&]() -> bool {
                auto s = api.app->sessions().lock()->get_session(sid);
                return model.steps_taken() >= 2 && s && s->state == models::SessionState::Idle;
            },
            std::chrono::seconds(60)));

        EXPECT_NE(seen.find("Could not fetch " + target), std::string::npos) << seen;
        EXPECT_EQ(seen.find(kKey), std::string::npos);
        EXPECT_NE(seen.find(":" + std::to_string(api.port()) +
                            " is this manager's own address, which the model's tools never reach"),
                  std::string::npos)
            << seen;
        // The turn kept what the model was told, and nothing of the key.
        std::string stored = test::read_text(api.dir.path / "activity" / "sessions" / (sid + ".json"));
        EXPECT_NE(stored.find("Could not fetch " + target), std::string::npos);
        EXPECT_EQ(files_with_key(api.dir.path), std::vector<std::string>{});
    }
}
