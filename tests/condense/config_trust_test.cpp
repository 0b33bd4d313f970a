// The configuration file, the filter-file trust gate, TOML filter files and
// the shared text helpers.
#include <gtest/gtest.h>

#include "condense/src/core/config.hpp"
#include "condense/src/core/text.hpp"
#include "condense/src/core/toml_filter.hpp"
#include "condense/src/hooks/trust.hpp"
#include "condense/support.hpp"

namespace cc = pelunox::condense;
namespace tf = pelunox::condense::toml_filter;
namespace trust = pelunox::condense::trust;
using condense_test::EnvVar;
using condense_test::TempDir;
using condense_test::write_file;

// Sections may be left out, but one that is present must have its required keys; unknown keys and
// sections are let through. A section may also be written as an array of its values in order.
// history_days has to fit 32 unsigned bits, so 4294967295 passes, while one more or -1 fails.
TEST(Config, ParseRules)
{
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"", true},
        {"[display]\ncolors = true\n", false},  // a present section needs its required keys
        {"[hooks]\nexclude_commands = [\"npm\"]\n", true},
        {"[telemetry]\nenabled = true\n", true},
        {"[tracking]\nenabled = true\nhistory_days = -1\n", false},
        {"[tracking]\nenabled = true\nhistory_days = 4294967296\n", false},
        {"[tracking]\nenabled = true\nhistory_days = 4294967295\n", true},
        {"hooks = { transparent_prefixes = [\"time\"] }\n", true},
        {"hooks = \"x\"\n", false},
        {"[tee]\nenabled = true\n", false},
        {"[tee]\nenabled = true\nmode = \"sometimes\"\nmax_files = 1\nmax_file_size = 1\n", false},
        {"[tee]\nenabled = true\nmode = \"never\"\nmax_files = 1\nmax_file_size = 1\nextra = 1\n", true},
        {"tee = [true, \"always\", 3, 4, \"/t\"]\n", true},
        {"tee = [true, \"always\", 3, 4]\n", false},
        {"telemetry = [false]\n", true},
        {"[unknown]\nx = 1\n", true},
        {"a = 1\na = 2\n", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cc::Config::parse(c.text).has_value(), c.ok) << c.text;
    // By position, 3 lands in max_files and the fifth value in directory. A four-value tee is
    // refused in the table above.
    auto cfg = cc::Config::parse("tee = [true, \"always\", 3, 4, \"/t\"]\n[hooks]\nexclude_commands = [\"npm\"]\n");
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->tee.max_files, 3u);
    EXPECT_EQ(cfg->tee.directory, "/t");
    EXPECT_EQ(cfg->hooks.exclude_commands, std::vector<std::string>{"npm"});
    // A key left out of a present section, and the sections left out altogether below, take their
    // defaults.
    EXPECT_TRUE(cfg->hooks.transparent_prefixes.empty());
    EXPECT_EQ(cfg->limits.passthrough_max_chars, 2000u);
    EXPECT_EQ(cfg->filters.ignore_dirs.front(), ".git");
}

TEST(Config, LoadFromTheUserFolderAndReportFaults)
{
    TempDir home;
    // Points the lookup into the temporary folder, so a real user configuration is neither read
    // nor overwritten.
    EnvVar cfg_home("XDG_CONFIG_HOME", home.path().string());
    EXPECT_EQ(cc::get_config_path(), home.path() / "condense" / "config.toml");
    // A missing file is no fault: load succeeds with the defaults, which have tee switched on.
    auto missing = cc::Config::load();
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->tee.enabled);

    std::vector<std::string> reported;
    // The reporter holds a reference to the local vector, so it must be taken out again before the
    // test ends.
    cc::set_config_fault_reporter([&](const std::string& m) { reported.push_back(m); });
    write_file(cc::get_config_path(), "[display]\ncolors = true\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cc::Config::load());
    EXPECT_FALSE(cc::Config::load());  // the same fault is reported once
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(reported.size(), 1u);
    EXPECT_NE(err.find("condense: warning: condenser config"), std::string::npos) << err;
    // The report names the missing required key, so the user can see what to add.
    EXPECT_NE(reported[0].find("emoji"), std::string::npos) << reported[0];

    std::filesystem::remove(cc::get_config_path());
    // A path that exists but cannot be read as a file is a fault, unlike a missing one. It differs
    // from the first fault, so it is reported too and the count rises to 2.
    std::filesystem::create_directories(cc::get_config_path());  // a folder in place of the file
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cc::Config::load());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(reported.size(), 2u);
    cc::set_config_fault_reporter(nullptr);
}

TEST(FilterFiles, StrictReading)
{
    // The pattern is escaped twice: four backslashes here are two in the TOML text and one in the
    // regular expression. The unknown table [extra] does no harm.
    const char* good = "schema_version = 1\n[filters.mytool]\nmatch_command = \"^mytool\\\\b\"\nmax_lines = 5\n"
                       "[[tests.mytool]]\nname = \"n\"\ninput = \"i\"\nexpected = \"e\"\n[extra]\nx = 1\n";
    EXPECT_EQ(tf::match_patterns_in(good), std::vector<std::string>{"^mytool\\b"});
    // One bad entry voids the whole file: in the fourth text filter a is valid, yet its pattern is
    // not returned because b has none. Incomplete tests and replace rules count as well, though
    // neither holds a match pattern.
    for (const char* bad : {
             "schema_version = 2\n[filters.a]\nmatch_command = \"a\"\n",
             "[filters.a]\nmatch_command = \"a\"\n",
             "schema_version = 1\n[filters.a]\nmatch_comand = \"a\"\n",
             "schema_version = 1\n[filters.a]\nmatch_command = \"a\"\n[filters.b]\ndescription = \"no pattern\"\n",
             "schema_version = 1\n[filters.a]\nmatch_command = \"a\"\nmax_lines = -1\n",
             "schema_version = 1\n[[tests.a]]\nname = \"n\"\ninput = \"i\"\n",
             "schema_version = 1\n[filters.a]\nmatch_command = \"a\"\nreplace = [{ pattern = \"x\" }]\n",
         })
        EXPECT_TRUE(tf::match_patterns_in(bad).empty()) << bad;
    // The array form of a definition needs its first twelve values.
    EXPECT_EQ(tf::match_patterns_in("schema_version = 1\nfilters.a = [\"d\", \"^a\", false, [], [], [], [], 1, 1, 1, "
                                    "1, \"e\"]\n"),
              std::vector<std::string>{"^a"});
    // Two values are ten short, so nothing is returned even though the pattern itself is there.
    EXPECT_TRUE(tf::match_patterns_in("schema_version = 1\nfilters.a = [\"d\", \"^a\"]\n").empty());
    auto builtin = tf::parse_filter_file(tf::builtin_definitions());
    ASSERT_TRUE(builtin);
    // Adding or removing a built-in filter changes this number, and with it the 64 in the trust
    // test below.
    EXPECT_EQ(builtin->filters.size(), 63u);
}

TEST(TrustGate, DigestsStoreAndOverride)
{
    TempDir dir;
    // The trust store lives under the data folder, so this must be set before the first check and
    // before store_path is asked.
    EnvVar data("XDG_DATA_HOME", (dir.path() / "data").string());
    auto file = dir.path() / "proj" / ".condense" / "filters.toml";
    std::string content = "schema_version = 1\n[filters.mytool]\nmatch_command = \"^mytool\\\\b\"\n";
    write_file(file, content);
    using Kind = trust::TrustStatus::Kind;

    // Without a store the call still succeeds; the answer is simply Untrusted.
    auto v = trust::check_trust_with_content(file);  // no store at all
    ASSERT_TRUE(v);
    EXPECT_EQ(v->first.kind, Kind::Untrusted);

    auto store = *trust::store_path();
    auto key = *trust::canonical_key(file);
    // Replaces the whole store with a single entry for the file, so each step below starts from a
    // known digest.
    auto write_store = [&](const std::string& digest) {
        write_file(store, "{\"version\": 1, \"trusted\": {\"" + key + "\": {\"sha256\": \"" + digest +
                              "\", \"trusted_at\": \"2024-01-01T00:00:00Z\"}}}");
    };
    write_store(trust::sha256_hex(content));
    v = trust::check_trust_with_content(file);
    EXPECT_EQ(v->first.kind, Kind::Trusted);
    // The content comes back together with the verdict, so a caller can use the very text that was
    // checked without reading the file again.
    EXPECT_EQ(v->second, content);
    {
        condense_test::CurrentDir cd(dir.path() / "proj");
        // Entries are looked up by canonical path, so the relative name finds the entry stored for
        // the absolute one.
        auto rel = trust::check_trust_with_content(".condense/filters.toml");
        EXPECT_EQ(rel->first.kind, Kind::Trusted);
        auto patterns = tf::collect_match_patterns();
        // The trusted project filter comes ahead of the 63 built-in ones, which makes 64 in all.
        EXPECT_EQ(patterns.front(), "^mytool\\b");
        EXPECT_EQ(patterns.size(), 64u);
    }
    std::string upper = trust::sha256_hex(content);
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(c));
    // Digests are compared exactly: the same digest in capitals counts as changed content.
    write_store(upper);
    EXPECT_EQ(trust::check_trust_with_content(file)->first.kind, Kind::ContentChanged);
    write_store(trust::sha256_hex(content));
    // One added blank is enough to lose the trust. The verdict carries the stored digest as
    // expected and the file's present one as actual.
    write_file(file, content + " ");
    v = trust::check_trust_with_content(file);
    EXPECT_EQ(v->first.kind, Kind::ContentChanged);
    EXPECT_EQ(v->first.expected, trust::sha256_hex(content));
    EXPECT_EQ(v->first.actual, trust::sha256_hex(content + " "));

    // This entry has no trusted_at, which makes the whole store unreadable. The answer falls back
    // to Untrusted with a warning instead of an error.
    write_file(store, "{\"version\": 1, \"trusted\": {\"" + key + "\": {\"sha256\": \"x\"}}}");
    testing::internal::CaptureStderr();
    EXPECT_EQ(trust::check_trust_with_content(file)->first.kind, Kind::Untrusted);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "[condense] WARNING: trust store unreadable (Failed to parse trust store: "),
              std::string::npos);

    {
        // The store is still unreadable here, yet the override decides the answer. It needs a CI
        // variable beside it; the next block sets none and looks for the warning that the override
        // was ignored.
        EnvVar over("CONDENSE_TRUST_PROJECT_FILTERS", "1");
        EnvVar ci("CI", "");
        EXPECT_EQ(trust::check_trust_with_content(file)->first.kind, Kind::EnvOverride);
    }
    {
        EnvVar over("CONDENSE_TRUST_PROJECT_FILTERS", "1");
        testing::internal::CaptureStderr();
        // Only the warning on stderr matters here, not the trust answer.
        (void)trust::check_trust_with_content(file);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("CONDENSE_TRUST_PROJECT_FILTERS=1 ignored"),
                  std::string::npos);
    }
    // A published test value for SHA-256. The checks above use sha256_hex on both sides and would
    // not notice a wrong hash.
    EXPECT_EQ(trust::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(TextHelpers, Table)
{
    namespace u = pelunox::condense::utils;
    EXPECT_EQ(u::truncate("0123456789", 10), "0123456789");
    // The dots count towards the limit: 9 leaves room for 6 characters and "...".
    EXPECT_EQ(u::truncate("0123456789", 9), "012345...");
    // Below 3 the dots are still written whole, so the result can be longer than the limit.
    EXPECT_EQ(u::truncate("0123456789", 2), "...");
    EXPECT_EQ(u::truncate("\u00e9\u00e9\u00e9\u00e9", 3), "...");
    // Colour sequences are removed, but the private "?25l" sequence stays.
    EXPECT_EQ(u::strip_ansi("\x1b[31mred\x1b[0m \x1b[?25l"), "red \x1b[?25l");
    std::vector<std::string> shown(20, "e");
    // 25 in total less the 20 shown gives "+5 more".
    EXPECT_TRUE(u::join_with_overflow(shown, 25, 20, "errors").ends_with("e\n\u2026 +5 more errors"));
    EXPECT_EQ(u::join_with_overflow({"a"}, 1, 20, "errors"), "a");
    EXPECT_EQ(u::composer_bin_dirs_from(std::nullopt, R"({"config": {"bin-dir": "tools/bin"}})"),
              (std::vector<std::string>{"tools/bin", "vendor/bin"}));
    // The trailing slash is ignored when looking for duplicates, so the default is not added
    // again, but the entry keeps its spelling.
    EXPECT_EQ(u::composer_bin_dirs_from(std::nullopt, R"({"config": {"bin-dir": "vendor/bin/"}})"),
              (std::vector<std::string>{"vendor/bin/"}));
    // A blank setting counts as none.
    EXPECT_EQ(u::composer_bin_dirs_from("   ", std::nullopt), (std::vector<std::string>{"vendor/bin"}));
    // A usable first argument is trimmed and put first, and the unreadable JSON beside it does no
    // harm.
    EXPECT_EQ(u::composer_bin_dirs_from(" bin ", "not json"), (std::vector<std::string>{"bin", "vendor/bin"}));
    EXPECT_EQ(u::trim("\u3000 x\u00a0\n"), "x");
    // The literal is split because "\xffb" would be read as one hex escape. The stray byte and the
    // cut-off two-byte sequence each become one replacement character.
    EXPECT_EQ(u::from_utf8_lossy("a\xff" "b\xe2\x82"), "a\ufffdb\ufffd");
    // The final newline ends line c and opens no further one, while the blank line in the middle
    // is kept.
    EXPECT_EQ(u::lines("a\r\nb\n\nc\n"), (std::vector<std::string_view>{"a", "b", "", "c"}));
}
