// The Secretary's model calls and the driver's small helpers.
#include "secretary/drive/model.hpp"

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "core/async.hpp"
#include "secretary/drive/driver.hpp"
#include "staff/staff_store.hpp"
#include "stores/provider_store.hpp"
#include "support/openai_payloads.hpp"
#include "support/plugged_app.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary::drive {
namespace {

TEST(DriveHelpers, PhonesMatchOnTheirLastDigits)
{
    struct Case {
        const char* a;
        const char* b;
        bool match;
    } cases[] = {
        {"+98 912 345 6789", "9123456789", true},  // the shorter is the end of the longer
        {"+98 912 345 6789", "09123456789", false},  // a national 0 is a digit like any other
        {"1234567", "1234567", false},               // fewer than 8 digits
        {"+1 (555) 123-4567", "5551234567", true},
        {"+98 912 345 6789", "+98 912 345 6780", false},
        {"", "12345678", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(phones_match(c.a, c.b), c.match) << c.a << " / " << c.b;
}

TEST(DriveHelpers, TruncateAndUnavailableModels)
{
    EXPECT_EQ(truncate("hello", 5), "hello");
    EXPECT_EQ(truncate("سلام دنیا", 4), "سلام…");
    for (const char* text : {"HTTP 401: invalid api key", "You exceeded your current quota", "Rate limit reached",
                             "503 Service Unavailable", "request timed out", "model_not_found: gpt-x"})
        EXPECT_TRUE(is_model_unavailable_error(text)) << text;
    EXPECT_FALSE(is_model_unavailable_error("the page could not be read"));
}

TEST(DriveHelpers, ActionsAreReadFromTheReply)
{
    auto fenced = parse_drive_action("Sure.\n```json\n{\"action\": \"click\", \"target\": 12}\n```");
    ASSERT_TRUE(fenced);
    EXPECT_EQ(fenced->action, "click");
    EXPECT_EQ(fenced->target, "12");
    auto done = parse_drive_action(R"({"action":"done","note":"sent"})");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->note, "sent");
    for (const char* bad : {"no json here", "{\"target\": \"1\"}", "{broken", "[1, 2]"})
        EXPECT_FALSE(parse_drive_action(bad)) << bad;
}

class SecretaryModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        state = ::pelunox::test::plugged_app(dir.path() / "data");
        auto store = state->providers().lock();
        auto p = store->create_provider("scripted", server.url("/v1"), "sk-test");
        ASSERT_TRUE(p);
        provider_id = p->id;
        ASSERT_TRUE(store->add_model(provider_id, "default-model", "Default"));
        ASSERT_TRUE(store->add_model(provider_id, "secretary-model", "Secretary"));
    }
    test::TempDir dir;
    test::ScriptedServer server;
    std::shared_ptr<app::AppState> state;
    std::string provider_id;
};

TEST_F(SecretaryModel, UsesTheSecretarysModelElseTheDefault)
{
    auto fallback = resolve_drive_model(*state);
    ASSERT_TRUE(fallback) << fallback.error().message();
    EXPECT_EQ(fallback->model, "default-model");

    staff::StaffWriteRequest member;
    member.name = "secretary";
    member.title = "Secretary";
    member.model = "secretary-model";
    // The built-in Secretary exists from the start; it is given a model.
    ASSERT_TRUE(state->staff().lock()->update("secretary", member));
    auto chosen = resolve_drive_model(*state);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->model, "secretary-model");

    server.push(test::plain_answer("hello there"));
    std::vector<llm::ChatRequestMessage> messages{llm::ChatRequestMessage::simple("user", "hi")};
    auto answer = block_on(generate_selected_with(*state, messages, 16384));
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer, "hello there");
    auto body = Json::parse(server.requests().at(0).body);
    EXPECT_EQ(body["model"], "secretary-model");
}

TEST_F(SecretaryModel, RetriesAFailureThatMayPassAndNotOneThatCannot)
{
    test::Reply busy = test::Reply::json(429, R"({"error":{"message":"slow down"}})");
    busy.header("Retry-After", "1");
    server.push(busy);
    server.push(test::plain_answer("after the wait"));
    auto endpoint = resolve_drive_model(*state);
    ASSERT_TRUE(endpoint);
    std::vector<llm::ChatRequestMessage> messages{llm::ChatRequestMessage::simple("user", "hi")};
    auto answer = block_on(secretary_generate(*state, *endpoint, messages));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, "after the wait");
    EXPECT_EQ(server.request_count(), 2u);

    server.push(test::Reply::json(401, R"({"error":{"message":"invalid api key"}})"));
    auto refused = block_on(secretary_generate(*state, *endpoint, messages));
    ASSERT_FALSE(refused);
    EXPECT_EQ(server.request_count(), 3u);
    EXPECT_TRUE(is_model_unavailable_error(refused.error().message)) << refused.error().message;
}

}  // namespace
}  // namespace pelunox::secretary::drive
