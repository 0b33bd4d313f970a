// Memory extraction end to end over the HTTP API and the scripted provider:
// a chat turn ends, extraction stores a memory from it, and the next turn's
// prompt recalls it; once enough automatic memories exist the profile is
// rebuilt and its block is in the next turn's system prompt.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "api/chat_fixture.hpp"
#include "api/chat_provider.hpp"
#include "memory/memory_service.hpp"
#include "persona/persona.hpp"
#include "stores/settings_store.hpp"

using namespace pelunox;
using test::eventually;

namespace {

// Reads frames from the stream until one of the wanted type arrives and returns its parsed data.
// Frames of other types are consumed and dropped, so a caller that needs two events from one
// stream has to ask for them in the order they are sent. An empty result means that 30 seconds
// passed or that the client had no further frame to give.
std::optional<Json> next_of(test::SseClient& c, const std::string& type)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        // Each wait gets only the time left until the common deadline. If 12 seconds went on
        // unrelated frames, the next wait is at most 18, so a busy stream cannot stretch the
        // limit.
        auto f = c.next(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
        if (!f)
            break;
        if (f->event == type)
            return Json::parse(f->data);
    }
    return std::nullopt;
}

}  // namespace

TEST(MemoryExtractionTurn, StoresRecallsAndBuildsTheProfile)
{
    test::ChatApi api;
    test::ChatProvider model{"openai"};
    std::string provider_id = model.register_with(*api.app);
    {
        // The inner block gives the settings lock back before any turn starts.
        auto settings = api.app->settings().lock();
        auto m = settings->settings().memory;
        // With extraction after each turn, a single chat is enough to store a memory.
        m.extract_every_n_turns = 1;
        m.persona_trigger_every_n = 5;
        ASSERT_TRUE(settings->set_memory_settings(m));
    }
    // The turns run in the manager's folder: a workspace of the default
    // company, so that its memories count for the company's profile.
    std::filesystem::create_directories(api.dir.path / "activity");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a turn can need it.
    std::ofstream(api.dir.path / "activity" / "workspaces.json")
        << Json{{"w1", {{"id", "w1"}, {"name", "Here"}, {"path", std::filesystem::current_path().string()},
                        {"company_id", "default"}}}}
               .dump();
    // Four automatic memories already: the fifth rebuilds the profile.
    auto store = memory::MemoryService::open(api.dir.path);
    // These four carry the "auto" tag, and the one extracted from the first chat brings the count
    // to 4 + 1 = 5, the trigger set above. With fewer seeds the wait for a profile below would
    // time out.
    for (const char* body : {"The user is a translator", "The user lives in Shiraz", "The user drinks green tea",
                             "The user works mornings"})
        ASSERT_TRUE(store.add_ext("fact", {"auto"}, body, 0.6f, false));

    // The reply depends on the request: a memory comes back only when the text holds the phrase
    // from the first chat's message, otherwise an empty list.
    model.answer_side("You are the memory extractor.", [](const std::string& body) -> std::string {
        if (body.find("favourite editor is Helix") == std::string::npos)
            return R"({"memories": []})";
        // This reply is wrapped in a Markdown code fence, so the extraction has to find the JSON
        // inside it. The other test answers with bare JSON.
        return "```json\n{\"memories\": [{\"kind\": \"preference\", \"body\": \"The user's favourite editor is "
               "Helix\"}]}\n```";
    });
    model.answer_side("You write a concise user profile", [](const std::string&) {
        return std::string("## Who\nA translator in Shiraz who edits in Helix.");
    });

    // Opened before the first chat, so that the event sent once its memory is stored finds a
    // listener.
    test::SseClient global(api.port(), "/api/events");
    // Each call makes a new session. What the second chat knows of the first therefore comes from
    // memory and not from the conversation's history.
    auto chat = [&](const std::string& content) {
        std::string sid = api.call_json("POST", "/api/sessions", "{}")["id"];
        Json body{{"session_id", sid},       {"content", content},      {"provider_id", provider_id},
                  {"model_id", "test-model"}, {"enabled_memory", true}, {"surface", "web"}};
        // Subscribing comes before the POST, or a quick turn could complete before anyone listens.
        test::SseClient events(api.port(), "/api/sessions/" + sid + "/events");
        api.call_json("POST", "/api/chat", body.dump());
        return next_of(events, "message.completed");
    };

    ASSERT_TRUE(chat("Note for later: my favourite editor is Helix."));
    auto saved = next_of(global, "memory.autoloaded");
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["saved"], 1);
    // The profile is built in the background after the memory is saved, so the test polls for it.
    // The second chat must not start earlier, or its prompt could lack the profile block.
    ASSERT_TRUE(eventually([&] { return persona::current_for(api.dir.path, "default").has_value(); }));

    // The number of requests so far marks where the second chat's begin: with 3 recorded, the
    // search starts at index 3 and passes over the first turn's prompt.
    size_t before = model.server.requests().size();
    ASSERT_TRUE(chat("Which editor should I use for this file?"));
    std::string step;
    auto requests = model.server.requests();
    // Side requests can be recorded among the turn's own, so the first body with the date heading
    // is taken as the prompt to check.
    for (size_t i = before; i < requests.size() && step.empty(); ++i)
        if (requests[i].body.find("CURRENT DATE AND TIME") != std::string::npos)
            step = requests[i].body;
    ASSERT_FALSE(step.empty());
    EXPECT_NE(step.find("[preference] The user's favourite editor is Helix"), std::string::npos) << step;
    // The body is raw JSON, so a line break in the prompt appears as a backslash and an n, while
    // the dash is matched by its three UTF-8 bytes. The closing part checks that nothing follows
    // the profile's text inside its block.
    EXPECT_NE(step.find("=== USER PROFILE (long-term \xE2\x80\x94 always consider this) ===\\n## Who\\nA translator in "
                        "Shiraz who edits in Helix.\\n==="),
              std::string::npos)
        << step.substr(0, 3000);
}

TEST(MemoryExtractionTurn, AChatWithoutAWorkspaceKeepsItsMemoriesWhereTheProfileLooks)
{
    test::ChatApi api;
    test::ChatProvider model{"openai"};
    std::string provider_id = model.register_with(*api.app);
    {
        auto settings = api.app->settings().lock();
        auto m = settings->settings().memory;
        m.extract_every_n_turns = 1;
        m.persona_trigger_every_n = 5;
        ASSERT_TRUE(settings->set_memory_settings(m));
    }
    // No workspace at all. What such chats once kept in a folder named after
    // the manager's own directory is still recalled.
    const auto here = std::filesystem::current_path();
    auto former = memory::MemoryService::for_workspace(api.dir.path, here);
    ASSERT_TRUE(former.add("fact", {"cat"}, "The user's cat is called Miso"));
    // A second service over the former folder alone, so its count shows what is in that folder
    // whatever the default store holds.
    const memory::MemoryService former_only({former.dir});
    ASSERT_EQ(former_only.load_all().size(), 1u);
    auto store = memory::MemoryService::open(api.dir.path);
    for (const char* body : {"The user is a translator", "The user lives in Shiraz", "The user drinks green tea",
                             "The user works mornings"})
        ASSERT_TRUE(store.add_ext("fact", {"auto"}, body, 0.6f, false));

    model.answer_side("You are the memory extractor.", [](const std::string& body) -> std::string {
        if (body.find("favourite editor is Helix") == std::string::npos)
            return R"({"memories": []})";
        return R"({"memories": [{"kind": "preference", "body": "The user's favourite editor is Helix"}]})";
    });
    model.answer_side("You write a concise user profile", [](const std::string&) {
        return std::string("## Who\nA translator in Shiraz who edits in Helix.");
    });

    test::SseClient global(api.port(), "/api/events");
    auto chat = [&](const std::string& content) {
        std::string sid = api.call_json("POST", "/api/sessions", "{}")["id"];
        Json body{{"session_id", sid},       {"content", content},      {"provider_id", provider_id},
                  {"model_id", "test-model"}, {"enabled_memory", true}, {"surface", "web"}};
        test::SseClient events(api.port(), "/api/sessions/" + sid + "/events");
        api.call_json("POST", "/api/chat", body.dump());
        return next_of(events, "message.completed");
    };

    ASSERT_TRUE(chat("Note for later: my favourite editor is Helix."));
    auto saved = next_of(global, "memory.autoloaded");
    ASSERT_TRUE(saved);
    // One memory is reported although the former folder already holds another: the number covers
    // this extraction only.
    EXPECT_EQ((*saved)["saved"], 1);
    // Kept in the default company's own memory, which the profile counts.
    auto kept = memory::MemoryService::open(api.dir.path).load_all();
    EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [](const auto& s) {
        return s.entry.body == "The user's favourite editor is Helix";
    }));
    // Still the cat alone. A count of 2 would mean that the new memory had gone to the former
    // folder.
    EXPECT_EQ(former_only.load_all().size(), 1u);
    ASSERT_TRUE(eventually([&] { return persona::current_for(api.dir.path, "default").has_value(); }));

    size_t before = model.server.requests().size();
    // One question touches both memories, so a single prompt has to recall from the default store
    // and the former folder together.
    ASSERT_TRUE(chat("Which editor should I use, and what is my cat called?"));
    std::string step;
    auto requests = model.server.requests();
    for (size_t i = before; i < requests.size() && step.empty(); ++i)
        if (requests[i].body.find("CURRENT DATE AND TIME") != std::string::npos)
            step = requests[i].body;
    ASSERT_FALSE(step.empty());
    EXPECT_NE(step.find("[preference] The user's favourite editor is Helix"), std::string::npos) << step;
    EXPECT_NE(step.find("[fact] The user's cat is called Miso"), std::string::npos) << step;
}
