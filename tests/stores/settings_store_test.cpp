// The settings store on real files: defaults, the exact file form, strict
// reading with bad files set aside, the clamping setters, failed writes and
// two processes changing one file.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "stores/settings_store.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::stores;
using namespace pelunox::test;
namespace fs = std::filesystem;

namespace {

// Opens settings stores on a settings.json inside a temporary directory and checks both the values
// they hand back and the text they leave on disk. A test writes the file by hand or calls setters,
// then often opens a second store on the same directory, since only a new store shows what was
// really persisted. The text below is the whole file expected at default values, with its key
// order, two-space indent and no final newline. It has no providers section: limits at their
// defaults are not written.
const char* const kDefaultsFile = R"({
  "browser": {
    "mode": "persist"
  },
  "wisdom": {
    "enabled": true,
    "auto_apply": true,
    "min_repetitions": 2,
    "retro_enabled": true,
    "retro_min_turns": 6,
    "retro_cooldown_secs": 1200,
    "workspace_rules_enabled": false,
    "review_model_id": "",
    "review_provider_id": ""
  },
  "memory": {
    "auto_extract_enabled": true,
    "extract_every_n_turns": 5,
    "extract_idle_secs": 30,
    "extract_min_turn_chars": 24,
    "extract_max_memories": 10,
    "initial_salience": 0.6,
    "merge_enabled": true,
    "recall_inject_enabled": true,
    "recall_top_k": 4,
    "recall_max_chars": 1600,
    "recall_min_score": 0.15,
    "persona_enabled": true,
    "persona_trigger_every_n": 40,
    "persona_max_chars": 2000,
    "retention_days": 0,
    "retention_min_keep_l1": 20,
    "consolidate_enabled": true
  },
  "development": {
    "mode": "linear"
  },
  "modules": {
    "groups_enabled": true,
    "workflows_enabled": true,
    "experimental_enabled": false,
    "companies_enabled": false
  },
  "debug": {
    "browser_headless": null
  }
})";

// The members build on one another in declaration order, so tmp must stay first. dir is only a
// path here; the fixture does not create the folder.
struct SettingsTest : ::testing::Test {
    TempDir tmp;
    fs::path dir = tmp.path() / "config";
    fs::path file = dir / "settings.json";
};

}  // namespace

TEST_F(SettingsTest, DefaultsWithoutAFileAndTheExactFileForm)
{
    SettingsStore store(dir);
    EXPECT_EQ(store.settings(), AppSettings{});
    EXPECT_FALSE(fs::exists(file)) << "nothing is written at start";

    // Setting the mode to the value it already has still writes the file, which yields a document
    // made of defaults alone.
    ASSERT_EQ(*store.set_browser_mode("persist"), "persist");
    EXPECT_EQ(read_text(file), kDefaultsFile);

    // Reading the written file gives the same settings back, float values
    // included.
    SettingsStore again(dir);
    EXPECT_EQ(again.settings(), AppSettings{});
    // 0.6 has no exact binary form. The file must say 0.6, not the float's longer digits
    // 0.60000002..., and that text must parse back to the very same float.
    EXPECT_EQ(again.settings().memory.initial_salience, 0.6f);
}

TEST_F(SettingsTest, MissingKeysTakeDefaultsAndUnknownKeysAreDropped)
{
    write_text(file, R"({"memory": {"recall_top_k": 8}, "browser": {"mode": "kiosk"}, "extra": {"x": 1}})");
    // Defaults fill in key by key: the memory section holds one key and the rest of it is
    // defaulted, just like the sections that are absent.
    SettingsStore store(dir);
    AppSettings want;
    want.memory.recall_top_k = 8;
    want.browser.mode = "kiosk";
    EXPECT_EQ(store.settings(), want);

    // A setter for one key rewrites the whole document from the typed settings, so a key without a
    // field cannot survive it.
    ASSERT_TRUE(store.set_dev_mode("parallel"));
    std::string text = read_text(file);
    EXPECT_EQ(text.find("\"extra\""), std::string::npos);
    EXPECT_NE(text.find("\"mode\": \"kiosk\""), std::string::npos) << "an unknown mode is kept as read";
}

// The model request limits come from the file when it has them, are kept
// when another setting is written, and a bad one sets the document aside.
TEST_F(SettingsTest, ProviderLimitsAreReadAndKept)
{
    write_text(file, R"({"providers": {"first_byte_timeout_secs": 20, "max_retries": 2}})");
    SettingsStore store(dir);
    ProviderSettings want;
    want.first_byte_timeout_secs = 20;
    want.max_retries = 2;
    EXPECT_EQ(store.settings().providers, want);
    // This unrelated change forces a full rewrite. The providers section has to be written along
    // with it because two of its limits differ from their defaults.
    ASSERT_TRUE(store.set_dev_mode("parallel"));
    SettingsStore again(dir);
    EXPECT_EQ(again.settings().providers, want);
    EXPECT_EQ(again.settings().providers.request_timeout_secs, 900u);

    write_text(file, R"({"providers": {"max_retries": "many"}, "development": {"mode": "parallel"}})");
    // One value of the wrong type costs the whole document: the valid "parallel" beside it is lost
    // too, and no section is salvaged.
    SettingsStore bad(dir);
    EXPECT_EQ(bad.settings(), AppSettings{});

    // Limits past their ranges, written by hand, are read as the largest
    // ones, so that no request's deadline overflows.
    write_text(file, R"({"providers": {"first_byte_timeout_secs": 18446744073709551615,)"
                     R"( "request_timeout_secs": 9223372036854775808, "max_retries": 4294967295,)"
                     R"( "retry_window_secs": 86401}})");
    // The inputs are 2^64-1, 2^63 (one more than a signed 64-bit value holds), 2^32-1 and 86401.
    // Being too large is not an error here, so the document is kept, unlike the one with the text
    // "many".
    SettingsStore huge(dir);
    // The initialisers are positional and follow the field order of ProviderSettings, with the
    // retry count third among the seconds.
    const ProviderSettings most{ProviderSettings::kMaxSecs, ProviderSettings::kMaxSecs, ProviderSettings::kMaxRetries,
                                ProviderSettings::kMaxSecs};
    EXPECT_EQ(huge.settings().providers, most);
}

TEST_F(SettingsTest, ABadDocumentIsSetAsideAndEverythingDefaults)
{
    // Rows cover a wrong type, a negative, a fraction, 4294967296 (2^32, one past the uint32
    // range), null, a repeated key, a root that is no object and an empty file. The first also
    // holds a valid "enabled": false, which must not get through.
    const char* bad_docs[] = {
        R"({"memory": {"recall_min_score": "high"}, "wisdom": {"enabled": false}})",
        R"({"wisdom": {"min_repetitions": -1}})",
        R"({"wisdom": {"min_repetitions": 2.5}})",
        R"({"wisdom": {"retro_min_turns": 4294967296}})",
        R"({"wisdom": {"enabled": null}})",
        R"({"browser": null})",
        R"({"browser": "persist"})",
        R"({"modules": {"groups_enabled": true, "groups_enabled": false}})",
        R"({"browser": {}, "browser": {}})",
        R"([])",
        "",
        R"({"debug": {"browser_headless": "yes"}})",
    };
    for (const char* bad : bad_docs) {
        // A directory for each document keeps the count of set-aside files below from including an
        // earlier row's.
        TempDir t;
        fs::path f = t.path() / "settings.json";
        write_text(f, bad);
        // The warning is printed while the store is constructed, so the capture has to begin
        // before that.
        testing::internal::CaptureStderr();
        SettingsStore store(t.path());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(store.settings(), AppSettings{}) << bad;
        EXPECT_NE(err.find("settings.json"), std::string::npos) << bad;
        EXPECT_FALSE(fs::exists(f)) << bad;
        int aside = 0;
        for (auto& e : fs::directory_iterator(t.path()))
            if (e.path().filename().string().starts_with("settings.json.corrupt-")) {
                // Only the start of the name is fixed. The content must match byte for byte, so
                // that nothing of the user's text is lost.
                ++aside;
                EXPECT_EQ(read_text(e.path()), bad);
            }
        EXPECT_EQ(aside, 1) << bad;
    }

    // null is allowed for browser_headless alone.
    write_text(file, R"({"debug": {"browser_headless": null}, "modules": {"companies_enabled": true}})");
    // The default is false, so true shows that the document was read and not set aside.
    EXPECT_TRUE(SettingsStore(dir).settings().modules.companies_enabled);
}

TEST_F(SettingsTest, SettersClampAndStoreWhatTheySay)
{
    SettingsStore store(dir);
    // The range is 2 to 100: 0 and 1 rise to 2, 3 passes, 500 drops to 100. The setter returns the
    // section as stored, not the argument.
    for (auto [in, want] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 2}, {1, 2}, {2, 2}, {3, 3}, {500, 100}})
        EXPECT_EQ(store.set_retro_min_turns(in)->retro_min_turns, want) << in;
    for (auto [in, want] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {1, 1}, {7, 7}, {11, 10}})
        EXPECT_EQ(store.set_wisdom_min_reps(in)->min_repetitions, want) << in;
    // Zero is allowed here, and the upper limit is 86400 seconds, one day.
    for (auto [in, want] : std::vector<std::pair<uint64_t, uint64_t>>{{0, 0}, {100000, 86400}})
        EXPECT_EQ(store.set_retro_cooldown_secs(in)->retro_cooldown_secs, want) << in;

    // Names match exactly, case and spaces included. An unknown one falls back to the default
    // instead of failing, although the same name read from a file is kept.
    for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{
             {"anonymous", "anonymous"}, {"Anonymous", "persist"}, {"x", "persist"}})
        EXPECT_EQ(*store.set_browser_mode(in), want) << in;
    for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{
             {"parallel", "parallel"}, {"parallel ", "linear"}})
        EXPECT_EQ(*store.set_dev_mode(in), want) << in;

    auto w = *store.set_review_model("gpt-x", "p1");
    EXPECT_EQ(w.review_model_id, "gpt-x");
    EXPECT_EQ(w.review_provider_id, "p1");
    EXPECT_FALSE(store.set_wisdom_enabled(false)->enabled);
    EXPECT_FALSE(store.set_wisdom_auto_apply(false)->auto_apply);
    EXPECT_FALSE(store.set_retro_enabled(false)->retro_enabled);
    EXPECT_TRUE(store.set_workspace_rules_enabled(true)->workspace_rules_enabled);

    MemorySettings m;
    m.recall_top_k = 0;
    m.initial_salience = 7.5f;
    EXPECT_EQ(*store.set_memory_settings(m), m) << "memory values are kept without limits";

    // nullopt means "leave as it is": workflows stays true and companies stays false.
    auto mods = *store.set_modules(false, std::nullopt, true, std::nullopt);
    EXPECT_FALSE(mods.groups_enabled);
    EXPECT_TRUE(mods.workflows_enabled);
    EXPECT_TRUE(mods.experimental_enabled);
    EXPECT_FALSE(mods.companies_enabled);

    EXPECT_EQ(*store.set_debug_browser_headless(false), false);
    EXPECT_NE(read_text(file).find("\"browser_headless\": false"), std::string::npos);
    // Here nullopt is a value to store, written as null. The star unwraps the write's result and
    // leaves the optional itself to compare.
    EXPECT_EQ(*store.set_debug_browser_headless(std::nullopt), std::nullopt);
    EXPECT_NE(read_text(file).find("\"browser_headless\": null"), std::string::npos);

    EXPECT_EQ(SettingsStore(dir).settings(), store.settings());
}

TEST_F(SettingsTest, AFailedWriteIsReportedAndSettersChangeNothing)
{
    SettingsStore store(dir);
    // A plain file in the folder's place makes the write fail whatever the user's permissions,
    // even for root.
    fs::remove_all(dir);
    write_text(dir, "");  // the folder is now a file
    auto r = store.set_browser_mode("anonymous");
    EXPECT_FALSE(r);
    // The setter may change memory only once the write has succeeded.
    EXPECT_EQ(store.browser_settings().mode, "persist");
    store.settings().modules.companies_enabled = true;
    EXPECT_FALSE(store.save());
}

TEST_F(SettingsTest, TwoProcessesChangingDifferentKeysKeepBoth)
{
    SettingsStore parent(dir);
    // The file exists before the fork, so both processes start from the same document.
    ASSERT_TRUE(parent.save());
    pid_t pid = fork();
    if (pid == 0) {
        SettingsStore child(dir);
        bool good = true;
        for (uint32_t i = 3; i <= 60; ++i)
            good = good && child.set_retro_min_turns(i).has_value();
        // _exit keeps the child out of the parent's checks and the fixture's teardown. Its outcome
        // travels in the exit code, as a failed expectation in the child would not reach the
        // parent.
        _exit(good ? 0 : 1);
    }
    // Both loops change the wisdom section, so the merge has to work key by key; writing whole
    // sections would undo the other process's value.
    for (uint32_t i = 1; i <= 10; ++i)
        ASSERT_TRUE(parent.set_wisdom_min_reps(i));
    // Several fields changed directly, then saved once.
    parent.settings().modules.companies_enabled = true;
    parent.settings().memory.recall_top_k = 9;
    ASSERT_TRUE(parent.save());
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // A direct save after the child finished keeps the child's value too.
    parent.settings().development.mode = "parallel";
    // Only fields changed since the last write may go out, or an old retro_min_turns in the
    // parent's memory could overwrite the child's 60.
    ASSERT_TRUE(parent.save());

    SettingsStore fresh(dir);
    const auto& s = fresh.settings();
    EXPECT_EQ(s.wisdom.retro_min_turns, 60u);
    EXPECT_EQ(s.wisdom.min_repetitions, 10u);
    EXPECT_TRUE(s.modules.companies_enabled);
    EXPECT_EQ(s.memory.recall_top_k, 9u);
    EXPECT_EQ(s.development.mode, "parallel");
    // Saving also brings the child's value into the parent's memory, without a reload.
    EXPECT_EQ(parent.settings(), s);
}

TEST(SettingsPaths, BrowserDataDirFollowsTheDataDirectory)
{
    TempDir tmp;
    ScopedEnv env("PELUNOX_DATA_DIR", tmp.path().string());
    EXPECT_EQ(settings::browser_data_dir(), tmp.path() / "browser-data");
    // These two names are also what the setters fall back to for an unknown mode.
    EXPECT_EQ(settings::default_browser_mode(), "persist");
    EXPECT_EQ(settings::default_dev_mode(), "linear");
}
