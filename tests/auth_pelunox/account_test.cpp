// The account record: its file written byte for byte, the lenient read
// rules field by field, the private file mode, and the maker base test.

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "auth_pelunox/account.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using auth_pelunox::PelunoxAuth;
using pelunox::test::TempDir;

// Saves and loads account records in temporary data directories, checking both the exact text on
// disk and the record that comes back. Loading never fails here: unusable text gives the default
// record, and an unusable field leaves just that field at its default. Saving writes from the
// record alone, so a load followed by a save reduces the file to the known keys. The last test
// needs no file and checks which addresses count as the maker's.
TEST(Account, DefaultRecordIsWrittenWithAllNineKeysPrivately)
{
    TempDir data;
    ASSERT_TRUE(auth_pelunox::save_auth(data.path(), PelunoxAuth{}));
    EXPECT_EQ(test::read_text(data.path() / "config/auth.json"),
              "{\n  \"base_url\": \"\",\n  \"api_token\": \"\",\n  \"refresh_token\": \"\",\n  \"phone\": \"\",\n"
              "  \"user_id\": null,\n  \"logged_in_at\": null,\n  \"language\": \"\",\n  \"display_name\": \"\",\n"
              "  \"email\": \"\"\n}");
    struct stat st {};
    ASSERT_EQ(::stat((data.path() / "config/auth.json").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions: read
    // and write for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Filled by position, and most fields are strings, so reordering them in the record would
    // still compile and put values under the wrong keys.
    PelunoxAuth full{"https://m/v1", "tok", "ref", "+1", 42, "2026-01-01T00:00:00Z", "fa", "Ann", "a@b"};
    ASSERT_TRUE(auth_pelunox::save_auth(data.path(), full));
    EXPECT_EQ(auth_pelunox::load_auth(data.path()), full);
    ::stat((data.path() / "config/auth.json").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a replaced file stays private";
}

TEST(Account, ReadRules)
{
    struct Case {
        std::string text;
        PelunoxAuth expected;
    };
    // Each expected record starts from the defaults and changes one field, so a row also proves
    // that nothing else was picked up.
    auto with = [](auto change) {
        PelunoxAuth a;
        change(a);
        return a;
    };
    // 9223372036854775808 is one above the largest signed 64-bit integer, so user_id stays null
    // instead of wrapping. 42.0 and "42" are refused too: only a JSON integer counts. A phone of
    // the wrong type does not cost the language beside it.
    const std::vector<Case> cases = {
        {"", {}},
        {"[]", {}},
        {"null", {}},
        {"\"text\"", {}},
        {"{broken", {}},
        {R"({"api_token":"x"})", with([](PelunoxAuth& a) { a.api_token = "x"; })},
        {R"({"user_id":42})", with([](PelunoxAuth& a) { a.user_id = 42; })},
        {R"({"user_id":-5})", with([](PelunoxAuth& a) { a.user_id = -5; })},
        {R"({"user_id":42.0})", {}},
        {R"({"user_id":"42"})", {}},
        {R"({"user_id":null})", {}},
        {R"({"user_id":9223372036854775808})", {}},
        {R"({"phone":5,"language":"en"})", with([](PelunoxAuth& a) { a.language = "en"; })},
        {R"({"logged_in_at":null,"email":"e","tenth":1})", with([](PelunoxAuth& a) { a.email = "e"; })},
    };
    for (const auto& c : cases) {
        TempDir data;
        // The row with empty text writes nothing, so it covers a missing file.
        if (!c.text.empty())
            test::write_text(data.path() / "config/auth.json", c.text);
        EXPECT_EQ(auth_pelunox::load_auth(data.path()), c.expected) << c.text;
    }
}

TEST(Account, UnknownKeysAreDroppedAtTheNextSave)
{
    TempDir data;
    test::write_text(data.path() / "config/auth.json", R"({"api_token":"t","tenth":1})");
    ASSERT_TRUE(auth_pelunox::save_auth(data.path(), auth_pelunox::load_auth(data.path())));
    EXPECT_EQ(test::read_text(data.path() / "config/auth.json").find("tenth"), std::string::npos);
}

TEST(Account, MakerBaseTest)
{
    // Cleared so that the built-in address is compared; a value left in the environment would
    // replace it and fail the true rows.
    test::ScopedEnv maker("PELUNOX_MAKER_URL", std::nullopt);
    const std::string base = "https://api.pelunox.com";
    struct Case {
        std::string url;
        bool is_base;
    };
    // Outer spaces, letter case, trailing slashes and a /v1 suffix are ignored, but the scheme
    // must match and the host must end where the base does, so a plain prefix comparison would
    // wrongly accept the rows ending in ".evil.com" and "x".
    const std::vector<Case> cases = {
        {base, true},           {"  HTTPS://API.PELUNOX.COM  ", true}, {base + "/v1", true}, {base + "/v1/", true},
        {base + "///", true},   {"http://api.pelunox.com", false},     {base + ".evil.com", false},
        {base + "x", false},    {"", false},                           {"   ", false},          {"/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(auth_pelunox::is_pelunox_base(c.url), c.is_base) << c.url;
}
