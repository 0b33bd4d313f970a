// The pure parts of the chat side: attachment parts and file context, the
// compaction transcript, event frames, and the turn settings resolution.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "api/chat_fixture.hpp"
#include "api/sessions_events.hpp"
#include "chat/compact.hpp"
#include "chat/queue.hpp"
#include "chat/turn_settings.hpp"
#include "stores/provider_store.hpp"

using namespace pelunox;
using namespace pelunox::api;
using namespace pelunox::chat;

TEST(ChatAttachments, PartsAndFileContext)
{
    // One row runs an attachment through both functions: part is what gets stored with the
    // message, context is the text made from it, empty when there is none.
    struct Case {
        const char* attachment;
        const char* part;
        const char* context;
    };
    // The two functions fall back to different names. For a name of 7, which is not a text, the
    // stored part is called "file" while the context heading says "attached_file". An unknown
    // kind, or a value that is not an object, becomes a file part with empty content and adds no
    // context.
    const Case cases[] = {
        {R"({"kind":"image","name":"a.png","mime":"image/png","dataUrl":"data:x"})",
         R"({"type":"image","name":"a.png","mime":"image/png","dataUrl":"data:x"})", ""},
        // Only a mime: stored as an image, named by default.
        {R"({"mime":"image/jpeg","data_url":"data:y"})",
         R"({"type":"image","name":"image","mime":"image/jpeg","dataUrl":"data:y"})", ""},
        // A present "dataUrl" that is not a text hides "data_url".
        {R"({"kind":"image","dataUrl":5,"data_url":"data:z"})",
         R"({"type":"image","name":"image","mime":"","dataUrl":""})", ""},
        {R"({"name":"notes.txt","content":"hello"})",
         R"({"type":"file","name":"notes.txt","mime":"","content":"hello"})",
         "=== ATTACHED FILE: notes.txt ===\nhello"},
        {R"({"name":7,"content":"x"})", R"({"type":"file","name":"file","mime":"","content":"x"})",
         "=== ATTACHED FILE: attached_file ===\nx"},
        {R"("just text")", R"({"type":"file","name":"file","mime":"","content":""})", ""},
        {R"({"kind":"weird","name":"n"})", R"({"type":"file","name":"n","mime":"","content":""})", ""},
    };
    for (const auto& c : cases) {
        std::vector<Json> in{Json::parse(c.attachment)};
        auto parts = chat::build_attachment_parts(in);
        // Even malformed attachments give exactly one part; none is dropped.
        ASSERT_EQ(parts.size(), 1u) << c.attachment;
        EXPECT_EQ(to_compact_json(parts[0]), to_compact_json(Json::parse(c.part))) << c.attachment;
        EXPECT_EQ(chat::file_context(in), c.context) << c.attachment;
    }

    // The image between the two files adds nothing to the context, not even a gap: the file
    // entries are joined by a single blank line.
    std::vector<Json> two{Json::parse(R"({"name":"a","content":"1"})"), Json::parse(R"({"kind":"image"})"),
                          Json::parse(R"({"name":"b","content":"2"})")};
    EXPECT_EQ(chat::file_context(two), "=== ATTACHED FILE: a ===\n1\n\n=== ATTACHED FILE: b ===\n2");
    EXPECT_TRUE(chat::build_attachment_parts({}).empty());
    EXPECT_EQ(chat::file_context({}), "");
}

namespace {

models::Message msg(std::string role, std::string content, std::vector<Json> parts = {})
{
    models::Message m;
    // Must come before the moves below, which empty both arguments. The id is the role plus the
    // length of the content, so " hi " from a user gets "user4"; equal roles and lengths share an
    // id.
    m.id = role + std::to_string(content.size());
    m.role = std::move(role);
    m.content = std::move(content);
    m.parts = std::move(parts);
    return m;
}

}  // namespace

TEST(ChatCompaction, TranscriptEntries)
{
    // With its two quotes this input is 602 characters long, past the 500 that are kept. The cut
    // leaves the opening quote and 499 letters, and the closing quote is lost.
    std::string long_input(600, 'x');
    std::string exact_input(498, 'y');  // 500 characters with the quotes
    // Besides the length limits, the messages cover text parts taking the place of content, a tool
    // without a name or input, a blank tool output, a message with nothing but reasoning, which
    // leaves no entry, and a system message, which is skipped.
    auto t = chat::compact_transcript({
        msg("user", " hi ", {Json{{"type", "file"}, {"name", "a.txt"}}, Json{{"type", "image"}},
                              Json{{"type", "file"}}}),
        msg("assistant", "ignored",
            {Json{{"type", "text"}, {"text", "  done  "}}, Json{{"type", "tool"}},
             Json{{"type", "tool"}, {"name", "run"}, {"input", long_input}, {"output", "ok"}},
             Json{{"type", "tool"}, {"name", "w"}, {"input", exact_input}},
             Json{{"type", "tool_result"}, {"code", ""}, {"output", "  "}}}),
        msg("assistant", "   ", {Json{{"type", "reasoning"}, {"text", "hmm"}}}),
        msg("assistant", " plain "),
        msg("system", "skip me"),
    });
    // Lines of one message are joined by a newline and messages by a blank line. The user's text
    // keeps its outer spaces, while the assistant's is trimmed.
    std::string expected = "[User]:  hi \n[Attached file: a.txt]\n[Attached image]\n[Attached file: file]\n\n"
                           "[Assistant]: done\n[Assistant tool call]: tool()\n"
                           "[Assistant tool call]: run(\"" + std::string(499, 'x') + "\n[truncated])\n"
                           "[Tool result]: ok\n"
                           "[Assistant tool call]: w(\"" + exact_input + "\")\n"
                           "[Assistant tool call]: \n\n"
                           "[Assistant]: plain";
    EXPECT_EQ(t, expected);
    EXPECT_EQ(chat::compact_transcript({msg("system", "x")}), "");
}

TEST(ChatCompaction, TranscriptKeepsNewestWithinLimit)
{
    // Messages are passed oldest first, so the last one in the list is the newest and the one that
    // must survive.
    auto big = [](std::size_t n) { return msg("user", std::string(n, 'a')); };
    // Entries count "[User]: " too: 150,008 + 60,008 is past the limit.
    auto t = chat::compact_transcript({big(60'000), big(150'000)});
    // 150,000 letters and the 8 characters of "[User]: " remain. The older message is left out
    // whole, not shortened to fill the space.
    EXPECT_EQ(t.size(), 150'008u);
    auto both = chat::compact_transcript({big(40'000), big(150'000)});
    // The 2 is the blank line between the entries: 40,008 + 2 + 150,008 = 190,018 characters,
    // which still fits.
    EXPECT_EQ(both.size(), 40'008u + 2 + 150'008u);
    // A single newest entry may exceed the limit by itself.
    EXPECT_EQ(chat::compact_transcript({big(1), big(250'000)}).size(), 250'008u);
}

TEST(ChatEvents, FrameLayout)
{
    EXPECT_EQ(sessions::event_frame("todo.updated", Json{{"todos", Json::array()}}, 1234),
              "data: {\"todos\":[]}\nevent: todo.updated\nid: 1234\n\n");
    EXPECT_EQ(sessions::event_frame("session.idle", Json{{"id", "s\u00e9"}}, std::nullopt),
              "data: {\"id\":\"s\u00e9\"}\nevent: session.idle\n\n");
}

// ---- turn settings ----

namespace {

// Runs the settings resolution directly, with a real provider store but a fake model lister. Tests
// fill the store through provider(), set listing to what a provider would answer, call resolve(),
// and read listings to see how often a provider was asked.
struct Settings : ::testing::Test {
    test::ChatApi api;
    int listings = 0;
    // Holds either a list or a failure, so a test can play both outcomes. The starting value is a
    // successful but empty list.
    Result<std::vector<models::Model>> listing = std::vector<models::Model>{};

    std::string provider(const std::string& name, const std::string& base, const std::string& key,
                         std::vector<std::pair<std::string, bool>> models = {})
    {
        auto store = api.app->providers().lock();
        auto p = store->create_provider(name, base, key);
        EXPECT_TRUE(p);
        // Models are added in the given order, which matters where the first enabled one is taken
        // as the fallback. A disabled model has to be added before it can be switched off.
        for (auto& [id, enabled] : models) {
            (void)store->add_model(p->id, id, id);
            if (!enabled)
                (void)store->set_model_enabled(p->id, id, false);
        }
        return p->id;
    }

    // Turns the coroutine into a plain call. The secretary argument is what the mode callback
    // returns; leaving it out means no mode is set.
    chat::TurnSettings resolve(chat::SettingsRequest req, std::optional<std::string> secretary = std::nullopt)
    {
        auto lister = [this](models::Provider) -> boost::asio::awaitable<Result<std::vector<models::Model>>> {
            ++listings;
            co_return listing;
        };
        auto mode = [secretary] { return secretary; };
        boost::asio::io_context io;
        auto fut = boost::asio::co_spawn(io, chat::resolve_turn_settings(api.state, req, lister, mode),
                                         boost::asio::use_future);
        // Nothing else drives this context, so it must run before get(), which would otherwise
        // wait forever. run() returns once the coroutine is done, and get() then hands over its
        // result or rethrows its exception.
        io.run();
        return fut.get();
    }
};

}  // namespace

TEST_F(Settings, DefaultsWithoutStoredProviders)
{
    auto s = resolve({});
    EXPECT_EQ(s.provider_kind, "openai");
    EXPECT_EQ(s.model, "gpt-4o");
    EXPECT_FALSE(s.api_key);
    EXPECT_FALSE(s.api_base);
    EXPECT_TRUE(s.thinking);
    EXPECT_FALSE(s.thinking_unknown);
    EXPECT_FALSE(s.reasoning_effort);
    EXPECT_FALSE(s.model_error);
    // With no provider stored there is nobody to ask, so the built-in kind and model are used
    // without a listing.
    EXPECT_EQ(listings, 0);
}

TEST_F(Settings, NamedProviderAndTiers)
{
    auto full = provider("anthropic", "http://a.local", "key-a", {{"m1", true}, {"m2", true}});
    // "nope" is not among the provider's models, so its first enabled model, m1, is used instead
    // of failing the turn. Nothing has set whether m1 thinks, and the result marks that as
    // unknown.
    auto s = resolve({.provider_id = full, .model_id = "nope"});
    EXPECT_EQ(s.provider_kind, "anthropic");
    EXPECT_EQ(s.api_key, "key-a");
    EXPECT_EQ(s.api_base, "http://a.local");
    EXPECT_EQ(s.model, "m1");
    EXPECT_TRUE(s.thinking_unknown);

    // A request's own key goes to the provider's base URL.
    auto own = resolve({.provider_id = full, .api_key = "mine"});
    EXPECT_EQ(own.api_key, "mine");
    EXPECT_EQ(own.api_base, "http://a.local");
}

TEST_F(Settings, TierOrderAndDisabledProvider)
{
    auto a = provider("deepseek", "", "key-a", {{"d1", true}});
    auto b = provider("openai", "http://b.local", "key-b", {{"o1", false}});
    // b has no enabled model: not taken by name; a (key and model) beats b
    // (key and base).
    auto s = resolve({.provider_id = b});
    EXPECT_EQ(s.provider->id, a);
    EXPECT_EQ(s.provider_kind, "deepseek");
    EXPECT_EQ(s.api_key, "key-a");
    // a was stored with an empty base; the result leaves the base unset and does not borrow b's
    // address.
    EXPECT_FALSE(s.api_base);
}

TEST_F(Settings, StoredKeyNeverGoesToAnotherEndpoint)
{
    auto p = provider("anthropic", "http://a.local", "secret-a", {{"m1", true}});
    // This second provider has a key, a base and a model, so it would be an attractive fallback.
    // The checks below show that its key is not used either.
    provider("openai", "http://b.local", "secret-b", {{"o1", true}});
    // A request naming its own base URL gets no stored key.
    auto s = resolve({.provider_id = p, .api_base = "http://elsewhere"});
    EXPECT_FALSE(s.api_key);
    EXPECT_EQ(s.api_base, "http://elsewhere");
    auto t = resolve({.api_base = "http://elsewhere"});
    EXPECT_FALSE(t.api_key);

    // A provider without key or base keeps its own (empty) endpoint rather
    // than borrowing another provider's key.
    auto bare = provider("ollama", "", "", {{"llama", true}});
    auto u = resolve({.provider_id = bare});
    EXPECT_EQ(u.provider_kind, "ollama");
    EXPECT_FALSE(u.api_key);
    EXPECT_FALSE(u.api_base);
}

// A request that brings its own provider kind and base talks to that
// endpoint alone: a stored provider, reachable or not, with models or
// without, is neither asked for its models nor chosen for the turn.
TEST_F(Settings, OwnEndpointUsesNothingStored)
{
    provider("anthropic", "http://127.0.0.1:9", "stored-key");
    listing = fail("Connection to the server was refused");
    // Here provider names a kind of API, whereas provider_id in the other tests names a stored
    // entry. Any attempt to list models would show twice: in the counter and as a model_error from
    // the failure set above.
    auto s = resolve({.provider = "openai", .model_id = "own-model", .api_base = "http://127.0.0.1:5555/v1"});
    EXPECT_EQ(listings, 0);
    EXPECT_FALSE(s.model_error);
    EXPECT_FALSE(s.provider);
    EXPECT_EQ(s.provider_kind, "openai");
    EXPECT_EQ(s.model, "own-model");
    EXPECT_EQ(s.api_base, "http://127.0.0.1:5555/v1");
    EXPECT_FALSE(s.api_key);

    // With a stored provider that has models the same holds.
    provider("deepseek", "http://127.0.0.1:9", "other-key", {{"d1", true}});
    auto t = resolve(
        {.provider = "openai", .model_id = "own-model", .api_key = "mine", .api_base = "http://127.0.0.1:5555/v1"});
    EXPECT_FALSE(t.provider);
    EXPECT_EQ(t.model, "own-model");
    EXPECT_EQ(t.api_key, "mine");

    // A blank base is no endpoint of the request's own.
    auto u = resolve({.api_base = " "});
    // With only a space as its base, the request is treated as having none, and a stored provider
    // is chosen as usual.
    EXPECT_TRUE(u.provider);
}

TEST_F(Settings, DiscoveryRanksKeepsFiveAndReportsFailures)
{
    auto p = provider("openai", "http://x.local", "k");
    std::vector<models::Model> listed;
    // The ranking must come before the cut to five. r2-reasoner is sixth in this list, so cutting
    // first would lose it; ranked first, the two reasoners take places 0 and 1 and three of the
    // plain models fill the rest.
    for (auto id : {"a", "b", "r1-reasoner", "c", "d", "r2-reasoner", "e"})
        listed.push_back(models::Model::hinted(id, id));
    listing = listed;
    auto s = resolve({.provider_id = p});
    EXPECT_EQ(listings, 1);
    EXPECT_FALSE(s.model_error);
    EXPECT_EQ(s.model, "r1-reasoner");
    // The discovered models are written to the provider's stored entry, not just used for this
    // turn.
    auto stored = api.app->providers().lock()->get_provider(p);
    ASSERT_EQ(stored->models.size(), 5u);
    EXPECT_EQ(stored->models[1].id, "r2-reasoner");

}

TEST_F(Settings, DiscoveryErrors)
{
    provider("openai", "http://x.local", "k");
    listing = fail("HTTP 401: bad key");
    EXPECT_EQ(resolve({}).model_error, "HTTP 401: bad key");
    // The failed attempt stored no models, so the second call asks again. A listing that succeeds
    // but is empty is reported as an error too, with the provider's name in it.
    listing = std::vector<models::Model>{};
    EXPECT_EQ(resolve({}).model_error, "No models found for provider 'openai'");
}

TEST_F(Settings, ThinkingAndEffortTable)
{
    auto p = provider("openai", "http://x.local", "k", {{"think", true}, {"plain", true}});
    {
        auto store = api.app->providers().lock();
        (void)store->set_model_thinking(p, "think", true);
        (void)store->set_model_supported_efforts(p, "think", {"low", "high"});
        (void)store->set_model_thinking(p, "plain", false);
    }
    struct Case {
        std::string model, effort, agent;
        std::optional<std::string> secretary;
        bool thinking;
        std::optional<std::string> expect;
    };
    // "think" supports low and high, so a requested medium becomes high, and "off" turns thinking
    // off with effort "none". A model that does not think ignores any effort. For the secretary
    // without an effort, "fast" stops thinking, "accurate" gives high, and an unknown mode gives
    // low.
    const Case cases[] = {
        {"think", "off", "build", {}, false, "none"},
        {"think", "medium", "build", {}, true, "high"},
        {"plain", "high", "build", {}, false, std::nullopt},
        {"think", "", "build", {}, true, std::nullopt},
        {"plain", "", "build", {}, false, std::nullopt},
        {"think", "", "secretary", "fast", false, std::nullopt},
        {"think", "", "secretary", "whatever", true, "low"},
        {"think", "", "secretary", "accurate", true, "high"},
        {"plain", "", "secretary", "accurate", false, std::nullopt},
    };
    for (const auto& c : cases) {
        chat::SettingsRequest req{.provider_id = p, .model_id = c.model, .agent = c.agent};
        // An empty cell leaves the field unset, so the row tests the defaults and the secretary
        // mode rather than an effort of "".
        if (!c.effort.empty())
            req.reasoning_effort = c.effort;
        auto s = resolve(req, c.secretary);
        EXPECT_EQ(s.thinking, c.thinking) << c.model << " " << c.effort << " " << c.agent;
        EXPECT_EQ(s.reasoning_effort, c.expect) << c.model << " " << c.effort << " " << c.agent;
    }
}

TEST(CancelFlags, AnEndingTurnLeavesANewerTurnsFlagInPlace)
{
    // Both turns register under the same session, and the second start takes the first one's
    // place. An ending turn passes its own flag to remove_own, so a late finish by the older turn
    // cannot take away the newer entry.
    CancelFlags flags;
    auto older = flags.start_with_token("s1");
    auto newer = flags.start_with_token("s1");
    flags.remove_own("s1", older.first);
    // The newer turn can still be aborted.
    EXPECT_TRUE(flags.cancel("s1"));
    // A cancel reaches the newer turn in both forms, the flag and the token, and leaves the
    // replaced turn's flag alone.
    EXPECT_TRUE(newer.first->load());
    EXPECT_TRUE(newer.second.cancelled());
    EXPECT_FALSE(older.first->load());
    // Once the current turn removes its own flag the session has no entry, and cancel reports
    // false.
    flags.remove_own("s1", newer.first);
    EXPECT_FALSE(flags.cancel("s1"));
}
