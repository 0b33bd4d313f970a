// The Secretary's records read from real configuration folders: strict
// reading (defaults, refusals set aside and reported), the fixed key order
// of the written form, the reset of states a restart interrupts, and the
// manager-identity test.

#include <gtest/gtest.h>

#include "secretary/core/records.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::vector<fs::path> set_aside_files(const fs::path& config_dir)
{
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(config_dir))
        if (e.path().filename().string().find(".corrupt-") != std::string::npos)
            out.push_back(e.path());
    return out;
}

TEST(SecretaryRecords, StrictReadingOfTheDefaultCompanyFile)
{
    struct Row {
        const char* what;
        std::optional<std::string> text;  // nothing: no file
        bool refused;
    };
    const Row rows[] = {
        {"no file", std::nullopt, false},
        {"empty object", "{}", false},
        {"only an app id", R"({"webapps": {"chat": {"id": "chat"}}})", false},
        {"unknown thinking mode kept", R"({"thinking_mode": "deep", "extra": 1})", false},
        {"app without id", R"({"webapps": {"chat": {"title": "Chat"}}})", true},
        {"action without name", R"({"webapps": {"c": {"id": "c", "actions": [{"title": "x"}]}}})", true},
        {"trailing text", R"({} {})", true},
        {"key given twice", R"({"enabled": true, "enabled": false})", true},
        {"app id given twice", R"({"webapps": {"c": {"id": "c"}, "c": {"id": "c"}}})", true},
        {"wrong type", R"({"enabled": "yes"})", true},
        {"not JSON", "secretary", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        fs::create_directories(dir.path() / "config");
        if (row.text)
            test::write_text(dir.path() / "config" / "secretary.json", *row.text);
        std::string problem;
        SecretaryConfig config = config::load_config(dir.path(), &problem);
        if (row.refused) {
            EXPECT_EQ(config, SecretaryConfig{});
            EXPECT_FALSE(problem.empty());
            // The user's text is kept beside, never overwritten by defaults.
            auto aside = set_aside_files(dir.path() / "config");
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(test::read_text(aside[0]), *row.text);
            EXPECT_FALSE(fs::exists(dir.path() / "config" / "secretary.json"));
            continue;
        }
        EXPECT_TRUE(problem.empty()) << problem;
        EXPECT_TRUE(set_aside_files(dir.path() / "config").empty());
        EXPECT_EQ(config.company_id, "default");
        EXPECT_TRUE(config.enabled && config.auto_join_groups && config.always_connected);
        if (std::string(row.what) == "unknown thinking mode kept")
            EXPECT_EQ(config.thinking_mode, "deep");
        else
            EXPECT_EQ(config.thinking_mode, "balanced");
        if (std::string(row.what) == "only an app id") {
            ASSERT_EQ(config.webapps.size(), 1u);
            const WebApp& app = config.webapps.at("chat");
            EXPECT_EQ(app.auth, "protected");
            EXPECT_EQ(app.login_mode, "user");
            EXPECT_EQ(app.status, "");  // unlike the in-memory default "none"
            EXPECT_TRUE(app.network_replay);
            EXPECT_EQ(app.refresh_minutes, 0u);
            EXPECT_TRUE(app.actions.empty() && app.inputs.empty());
        } else {
            EXPECT_TRUE(config.webapps.empty());
        }
    }
}

TEST(SecretaryRecords, WrittenFormHasEveryKeyInOrderAndReadsBack)
{
    WebApp app = WebApp::make("chat", "Chat", "https://chat.test", "public", "otp");
    EXPECT_EQ(app.status, "none");
    WebAppAction send{"send_message", "Send", "", "send {text}", {{"text", "what", true}}, "", std::nullopt, ""};
    WebAppAction search = send;
    search.name = "search";
    search.network = Json{{"method", "GET"}};
    app.actions = {send, search};
    app.inputs = {{"message.received", "", "", "analysis"}};
    SecretaryConfig config;
    config.webapps.emplace("zeta", WebApp::make("zeta", "", "", "protected", "user"));
    config.webapps.emplace("chat", app);

    Json doc = config.to_json();
    std::vector<std::string> keys;
    for (auto it = doc.begin(); it != doc.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"company_id", "enabled", "user_mobile", "secretary_mobile", "webapps",
                                              "auto_join_groups", "always_connected", "workspace_dir",
                                              "thinking_mode"}));
    std::vector<std::string> app_keys;
    for (auto it = doc["webapps"]["chat"].begin(); it != doc["webapps"]["chat"].end(); ++it)
        app_keys.push_back(it.key());
    EXPECT_EQ(app_keys.size(), 27u);
    EXPECT_EQ(app_keys.front(), "id");
    EXPECT_EQ(app_keys[8], "status");
    EXPECT_EQ(app_keys.back(), "company_id");
    EXPECT_EQ(doc["webapps"].begin().key(), "chat");  // apps in byte order of their ids
    EXPECT_TRUE(doc["webapps"]["chat"]["actions"][0]["network"].is_null());

    auto back = SecretaryConfig::from_json_text(config.to_file_text());
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, config);
    EXPECT_FALSE(back->webapps.at("chat").actions[0].network.has_value());
    EXPECT_NE(config.to_file_text().find("\n  \"enabled\": true"), std::string::npos);  // two-space pretty form
}

TEST(SecretaryRecords, TransientStatesAreResetAtStart)
{
    struct Row {
        std::string status, pipeline;
        bool has_actions;
        std::string want_status, want_pipeline;
        bool restart_error;
    };
    const Row rows[] = {
        {"awaiting_code", "training", true, "none", "ready", true},
        {"logging_in", "analyzing", false, "none", "", true},
        {"connected", "failed", true, "connected", "failed", false},
        {"disconnected", "wiring", false, "disconnected", "wiring", false},
        {"none", "training", false, "none", "", false},
        {"", "analyzing", true, "", "ready", false},
        {"Logging_in", "ready", false, "Logging_in", "ready", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status + "/" + row.pipeline);
        WebApp app = WebApp::make("a", "", "", "protected", "user");
        app.status = row.status;
        app.pipeline = row.pipeline;
        app.error = "old";
        app.updated_at = "2020-01-01T00:00:00+00:00";
        if (row.has_actions)
            app.actions = {WebAppAction{"one"}, WebAppAction{"two"}};
        SecretaryConfig config;
        config.webapps.emplace("a", app);
        config::normalize_transient_states(config);
        const WebApp& got = config.webapps.at("a");
        EXPECT_EQ(got.status, row.want_status);
        EXPECT_EQ(got.pipeline, row.want_pipeline);
        EXPECT_EQ(got.error, row.restart_error ? std::string(config::kLoginInterrupted) : "old");
        EXPECT_EQ(got.updated_at != app.updated_at, row.restart_error);
    }
    EXPECT_EQ(config::kLoginInterrupted.size(), 66u);
}

TEST(SecretaryRecords, UsageSpecAndManagerIdentity)
{
    for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"social", "social"}, {"Social", "work"}, {" social", "work"}, {"", "work"}, {"work", "work"}})
        EXPECT_EQ(WebApp::normalize_usage(in), out) << in;

    WebApp untitled = WebApp::make("chat", "", "https://c.test", "protected", "user");
    auto view = WebAppProfile::from(untitled);
    EXPECT_EQ(view.title, "chat");
    EXPECT_EQ(view.home_url, "https://c.test");

    struct Row {
        std::string manager, peer;
        bool matches;
    };
    const Row rows[] = {
        {"@Boss", "  @boss ", true},
        {"09123456789", "+989123456789", true},  // national and international forms of one number
        {"+98 (912) 345-6789", "09123456789", true},
        {"\u06F0\u06F9\u06F1\u06F2\u06F3\u06F4\u06F5\u06F6\u06F7\u06F8\u06F9", "+989123456789", true},  // Persian digits
        {"09123456789", "+989123456780", false},
        {"boss@mail.test", "BOSS@mail.test", true},
        {"boss@mail.test", "other@mail.test", false},
        {"alice7", "bob7", false},  // handles are never compared by their digits
        {"user12345678", "12345678", false},
        {"1234567", "+1234567", false},  // too short to be a number: compared as text
        {"", "", false},
        {"", "anyone", false},
        {"boss", "   ", false},
    };
    for (const auto& row : rows) {
        WebApp app = untitled;
        app.manager_peer = row.manager;
        EXPECT_EQ(WebApp::manager_matches(app, row.peer), row.matches) << row.manager << " / " << row.peer;
    }
}

}  // namespace
}  // namespace pelunox::secretary
