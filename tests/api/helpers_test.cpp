/*
 * Checks helpers the API routes share by comparing their results with exact values: config values,
 * ids, search scores, folder clearing, model choice and error answers. Most cases call a function
 * directly; the model cases need an app on a temporary data folder and an ApiState built over it.
 * Their order matters there, since the first resolutions rely on an empty provider store and the
 * later ones on the models added in between. The probe checks likewise depend on what earlier
 * calls left in the same ApiState.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <fstream>

#include "api/failure_reply.hpp"
#include "api/helpers.hpp"
#include "api/state.hpp"
#include "app/app_state.hpp"
#include "app/reset.hpp"
#include "chat/model_choice.hpp"
#include "pack_flows/answer.hpp"
#include "stores/provider_store.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_env.hpp"

using namespace pelunox;
using namespace pelunox::api;
using namespace pelunox::chat;
using pelunox::app::remove_dir_contents_except;

TEST(Helpers, CoerceConfigValue)
{
    // The default decides what an unusable value becomes: the number 1 gives false here, but null
    // for the boolean field without a default.
    const Json boolean = {{"type", "boolean"}, {"default", false}};
    const Json number = {{"type", "number"}};
    const Json text = {{"type", "string"}, {"default", "d"}};
    struct Case {
        Json field, value, expected;
    };
    // Boolean words match in any case but are not trimmed, so "Yes" is true and " yes" is false.
    // Number fields do not parse text, so "3" gives null, while text fields write other values out
    // as compact JSON.
    const Case cases[] = {
        {boolean, "Yes", true},      {boolean, " yes", false},   {boolean, 1, false},
        {boolean, true, true},       {Json{{"type", "boolean"}}, 1, nullptr},
        {number, 3, 3.0},            {number, "3", nullptr},     {text, true, "true"},
        {text, nullptr, "d"},        {text, Json::array({1, 2}), "[1,2]"},
        {Json::object(), "s", "s"},
    };
    for (const auto& c : cases) {
        auto got = coerce_config_value(c.field, c.value);
        EXPECT_EQ(got, c.expected) << c.field.dump() << " " << c.value.dump();
        // JSON equality holds between the integer 3 and 3.0, so the comparison above would pass
        // even if the number had stayed an integer.
        if (c.expected.is_number_float()) {
            EXPECT_TRUE(got.is_number_float());
        }
    }
}

TEST(Helpers, IdsAndScores)
{
    EXPECT_EQ(sanitize_id("Team room"), "Team-room");
    // Replacement goes by character, not by UTF-8 byte: the space and three two-byte letters give
    // four dashes, where bytes would give seven.
    EXPECT_EQ(sanitize_id("ab تیم"), "ab----");
    EXPECT_EQ(sanitize_id(""), "group");
    EXPECT_EQ(sanitize_id("a__--b"), "a__--b");

    // The second path also holds m, a, i, n in order, but scattered, so it is a weaker match
    // rather than a miss.
    EXPECT_GT(fuzzy_score("main", "main.cpp"), fuzzy_score("main", "src/my_app/index.cpp"));
    EXPECT_EQ(fuzzy_score("longer query", "short"), 0.0);
    EXPECT_EQ(fuzzy_score("ba", "ab"), 0.0);
    EXPECT_EQ(fuzzy_score("", "x"), 0.0);
    // A match right after "/" earns 0.3 more than one inside a word.
    EXPECT_NEAR(fuzzy_score("b", "a/b") - fuzzy_score("b", "axb"), 0.3 / 1.1, 1e-9);
    // Case does not prevent a match; a letter in the other case costs 0.1 here.
    EXPECT_NEAR(fuzzy_score("a", "a"), 1.9, 1e-9);
    EXPECT_NEAR(fuzzy_score("a", "A"), 1.8, 1e-9);
}

TEST(Helpers, RemoveDirContentsExcept)
{
    test::TempDataDir dir;
    std::filesystem::create_directories(dir.path / "sub/deep");
    dir.write("sub/deep/f", "x");
    dir.write("keep.txt", "k");
    dir.write("gone.txt", "g");
    remove_dir_contents_except(dir.path, {dir.path / "keep.txt"});
    EXPECT_TRUE(std::filesystem::exists(dir.path / "keep.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir.path / "gone.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir.path / "sub"));
    // A folder that does not exist must be accepted quietly, since an exception would fail the
    // test.
    remove_dir_contents_except(dir.path / "missing", {});
}

TEST(ModelConfig, ResolutionTable)
{
    test::TempDataDir dir;
    boost::asio::io_context io;
    auto app = ::pelunox::test::plugged_app(dir.path);
    auto state = ApiState::create(app, io.get_executor());

    // With no model named and no provider stored, the built-in pair is used, yet the caller's key
    // is still passed through.
    auto none = resolve_llm_config(state, std::nullopt, std::string("x"), std::string("k"), std::nullopt);
    EXPECT_EQ(none.provider, "openai");
    EXPECT_EQ(none.model, "gpt-4o");
    EXPECT_EQ(none.api_key, std::optional<std::string>("k"));
    EXPECT_EQ(providers_default_model_id(state), "");

    auto explicit_model = resolve_llm_config(state, std::string("m"), std::nullopt, std::string(""), std::nullopt);
    EXPECT_EQ(explicit_model.provider, "openai");
    // An empty key stays a present, empty value and is not turned into "no key".
    EXPECT_EQ(explicit_model.api_key, std::optional<std::string>(""));

    {
        // The inner block releases the store's lock before the next resolution, which has to
        // consult the providers.
        auto p = app->providers().lock();
        auto a = p->create_provider("anthropic", "", "");
        ASSERT_TRUE(a);
        // The free model is added first, so picking by order alone would return it instead of
        // "paid-one".
        ASSERT_TRUE(p->add_model(a->id, "free-one", ""));
        ASSERT_TRUE(p->set_model_tier(a->id, "free-one", "free"));
        ASSERT_TRUE(p->add_model(a->id, "paid-one", ""));
        ASSERT_TRUE(p->set_model_enabled(a->id, "free-one", false));
        ASSERT_TRUE(p->set_model_enabled(a->id, "paid-one", false));
    }
    // No enabled model: the first candidate that is not free-tier.
    auto fallback = resolve_llm_config(state, std::string(""), std::string("ignored"), std::nullopt, std::nullopt);
    EXPECT_EQ(fallback.provider, "anthropic");
    EXPECT_EQ(fallback.model, "paid-one");
    EXPECT_FALSE(fallback.api_key);

    EXPECT_EQ(normalize_reasoning_effort(std::string(" High ")), std::optional<std::string>("high"));
    EXPECT_EQ(normalize_reasoning_effort(std::string("OFF")), std::optional<std::string>("off"));
    // An unlisted effort gives no value, as an empty one does; it is not mapped to a near level.
    EXPECT_EQ(normalize_reasoning_effort(std::string("minimal")), std::nullopt);
    EXPECT_EQ(normalize_reasoning_effort(std::string("")), std::nullopt);
    // Asking also records the attempt, so the same question gets true once and false afterwards.
    EXPECT_TRUE(probe_backfill_should_attempt(state, "p", "m:1"));
    EXPECT_FALSE(probe_backfill_should_attempt(state, "p", "m:1"));
    // Provider and model count as one joined id: both pairs read "p:m:1", so this one has already
    // been asked for.
    EXPECT_FALSE(probe_backfill_should_attempt(state, "p:m", "1"));

    // Another manager in the same process has asked for nothing yet, though
    // its provider and model carry the same ids.
    test::TempDataDir other_dir;
    auto other = ApiState::create(::pelunox::test::plugged_app(other_dir.path), io.get_executor());
    EXPECT_TRUE(probe_backfill_should_attempt(other, "p", "m:1"));
    EXPECT_FALSE(probe_backfill_should_attempt(state, "p", "m:1"));
}

// A failure is answered with the status of its kind and its whole text, its
// context included, in each shape the routes answer with.
TEST(Helpers, AFailureIsAnsweredWithTheStatusOfItsKind)
{
    const std::pair<ErrorKind, unsigned> kinds[] = {
        {ErrorKind::Failed, 500},   {ErrorKind::Invalid, 400},  {ErrorKind::NotFound, 404},
        {ErrorKind::Conflict, 409}, {ErrorKind::Upstream, 502}, {ErrorKind::NotSaved, 500},
    };
    for (auto [kind, status] : kinds) {
        const Error e = Error("no such \"tab\"", kind).with_context("while docking");
        Response plain = error_response(e);
        EXPECT_EQ(plain.status, status);
        EXPECT_EQ(plain.body, R"({"error":"while docking: no such \"tab\""})");
        Response reply = failure_reply(e);
        EXPECT_EQ(reply.status, status);
        EXPECT_EQ(reply.body, R"({"ok":false,"error":"while docking: no such \"tab\""})");
        pack_flows::PackAnswer pack = pack_flows::pack_failure(e);
        EXPECT_EQ(pack.status, status);
        // The pack answer holds its body as a JSON value, so it is written out compactly before
        // being compared with the reply's text.
        EXPECT_EQ(to_compact_json(pack.body), reply.body);
    }
}
