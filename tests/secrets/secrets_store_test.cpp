// The secrets store on real files: protected values, references, bad files
// set aside, values that cannot be unprotected kept as they are, and two
// processes writing one file.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/json/json.hpp"
#include "protect/protect.hpp"
#include "secrets/secrets_store.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::secrets;
using namespace pelunox::test;
namespace fs = std::filesystem;

namespace {

// Runs FileSecrets on a real secrets.json and compares three views: what the object answers, what
// the file holds, and what a second load reads back. The second load matters because a value could
// otherwise come from memory alone. The protection key sits under user-config and the secrets
// under data, two separate folders of one temporary root, so a test can lose either without the
// other.
std::vector<fs::path> set_aside_files(const fs::path& dir)
{
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".corrupt-") != std::string::npos)
            out.push_back(e.path());
    return out;
}

struct SecretsTest : ::testing::Test {
    TempDir tmp;
    ScopedEnv config{"XDG_CONFIG_HOME", (tmp.path() / "user-config").string()};
    fs::path data = tmp.path() / "data";
    fs::path file = data / "config" / "secrets.json";
};

}  // namespace

TEST_F(SecretsTest, ValuesAreStoredProtectedAndReadBack)
{
    auto store = FileSecrets::load(data);
    EXPECT_EQ(store.path(), file);
    EXPECT_FALSE(fs::exists(data / "config")) << "loading creates nothing";

    ASSERT_TRUE(store.set("bot", "123:ABC-telegram"));
    ASSERT_TRUE(store.set("mail", "hunter2"));
    ASSERT_TRUE(store.set("bot", "456:DEF-telegram"));
    ASSERT_TRUE(store.set("cleared", ""));

    // Four sets leave three names, since the second bot replaces the first, and they come back
    // sorted rather than in the order set.
    EXPECT_EQ(store.keys(), (std::vector<std::string>{"bot", "cleared", "mail"}));
    EXPECT_EQ(*store.get("bot"), "456:DEF-telegram");
    EXPECT_EQ(*store.get("cleared"), "");
    // A stored empty value and an absent name differ: cleared gives an empty string, absent gives
    // nothing.
    EXPECT_FALSE(store.get("absent"));

    std::string text = read_text(file);
    for (const char* clear : {"456:DEF", "123:ABC", "hunter2"})
        EXPECT_EQ(text.find(clear), std::string::npos) << clear;
    // Held in a named variable because items() refers to the document, which must outlive the
    // loop.
    auto doc = *parse_json(text);
    for (auto& [name, value] : doc.items())
        EXPECT_TRUE(protect::is_protected(value.get<std::string>())) << name;
    struct stat st {};
    stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto again = FileSecrets::load(data);
    EXPECT_EQ(*again.get("bot"), "456:DEF-telegram");
    EXPECT_EQ(*again.get("mail"), "hunter2");

    Json snap = snapshot(again);
    EXPECT_EQ(to_compact_json(snap), R"({"keys":["bot","cleared","mail"]})");
    EXPECT_EQ(to_compact_json(snapshot(FileSecrets::load(tmp.path() / "empty"))), R"({"keys":[]})");
}

TEST_F(SecretsTest, ReferencesResolveOnlyWithTheExactPrefix)
{
    auto store = FileSecrets::load(data);
    ASSERT_TRUE(store.set("token", "t0k"));
    ASSERT_TRUE(store.set("", "nameless"));
    ASSERT_TRUE(store.set("blank", ""));
    struct Case {
        const char* text;
        std::optional<std::string> want;
    };
    // Once the prefix matches, the rest is the name exactly as written: "secret:" looks up the
    // empty name and gives nameless, while "secret:token " looks up a name ending in a space and
    // finds nothing. A text whose start differs, by case, by a leading space or by being cut
    // short, is returned unchanged. Empty text gives nothing.
    const Case cases[] = {
        {"", std::nullopt},
        {"secret:token", "t0k"},
        {"secret:", "nameless"},
        {"secret:blank", ""},
        {"secret:missing", std::nullopt},
        {"secret:token ", std::nullopt},
        {"Secret:token", "Secret:token"},
        {" secret:token", " secret:token"},
        {"secre", "secre"},
        {"literal value", "literal value"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_ref(store, c.text), c.want) << '"' << c.text << '"';
}

TEST_F(SecretsTest, PlainValuesAreReadAndProtectedAtTheNextSet)
{
    write_text(file, R"({"old": "plain-old", "other": "plain-other"})");
    auto store = FileSecrets::load(data);
    EXPECT_EQ(*store.get("old"), "plain-old");
    // Setting one name rewrites the whole file, so old and other, which were not touched, end up
    // protected as well.
    ASSERT_TRUE(store.set("new", "v"));
    std::string text = read_text(file);
    EXPECT_EQ(text.find("plain-old"), std::string::npos);
    EXPECT_EQ(text.find("plain-other"), std::string::npos);
    EXPECT_EQ(*FileSecrets::load(data).get("other"), "plain-other");
}

TEST_F(SecretsTest, AFileThatCannotBeReadIsSetAsideNotOverwritten)
{
    // One value that is not a string is enough to set the whole file aside, as the number and the
    // null under a show.
    const char* bad_files[] = {
        R"({"a": 5})",
        R"(["a"])",
        R"({"a": "x", "a": "y"} trailing)",
        R"({"a": null})",
        "{not json",
    };
    for (const char* bad : bad_files) {
        TempDir dir;
        fs::path f = dir.path() / "config" / "secrets.json";
        write_text(f, bad);
        testing::internal::CaptureStderr();
        auto store = FileSecrets::load(dir.path());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(store.keys().empty()) << bad;
        EXPECT_NE(err.find("secrets.json"), std::string::npos) << bad;
        auto aside = set_aside_files(f.parent_path());
        ASSERT_EQ(aside.size(), 1u) << bad;
        EXPECT_EQ(read_text(aside[0]), bad);
        ASSERT_TRUE(store.set("k", "v"));
        EXPECT_EQ(read_text(aside[0]), bad) << "the set-aside copy is never written";
    }
}

TEST_F(SecretsTest, AValueThatCannotBeUnprotectedIsKeptByteForByte)
{
    {
        auto store = FileSecrets::load(data);
        ASSERT_TRUE(store.set("foreign", "from the other machine"));
    }
    std::string foreign = (*parse_json(read_text(file)))["foreign"].get<std::string>();
    // The data folder arrives on a machine without that key.
    fs::remove_all(tmp.path() / "user-config");

    testing::internal::CaptureStderr();
    auto store = FileSecrets::load(data);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[secrets] secret \"foreign\" cannot be unprotected"), std::string::npos) << err;
    EXPECT_EQ(err.find("from the other machine"), std::string::npos);
    EXPECT_FALSE(store.get("foreign"));
    EXPECT_EQ(resolve_ref(store, "secret:foreign"), std::nullopt);
    // The name stays listed although get gives nothing for it, so a name in keys() is no promise
    // of a readable value.
    EXPECT_EQ(store.keys(), std::vector<std::string>{"foreign"});

    // This set needs a key and the old one is gone, so a new one is made; the foreign text must
    // pass through the rewrite without being protected again under it.
    ASSERT_TRUE(store.set("local", "new value"));
    auto doc = *parse_json(read_text(file));
    EXPECT_EQ(doc["foreign"].get<std::string>(), foreign);
    EXPECT_EQ(*FileSecrets::load(data).get("local"), "new value");

    // Setting the name again replaces the kept text.
    ASSERT_TRUE(store.set("foreign", "replaced"));
    EXPECT_EQ(*FileSecrets::load(data).get("foreign"), "replaced");
}

TEST_F(SecretsTest, AFailedWriteIsReportedAndNothingIsKept)
{
    auto store = FileSecrets::load(data);
    ASSERT_TRUE(store.set("kept", "1"));
    // The config folder becomes a file: nothing can be written there.
    fs::remove_all(data / "config");
    // A plain file in the folder's place blocks the write for root too, which permission bits
    // would not.
    write_text(data / "config", "");
    auto r = store.set("lost", "2");
    EXPECT_FALSE(r);
    EXPECT_FALSE(store.get("lost"));
    // The file is gone, so this answer comes from memory: the failed set dropped its own value and
    // left the earlier one.
    EXPECT_EQ(*store.get("kept"), "1");
}

TEST_F(SecretsTest, TwoProcessesSettingSecretsKeepBoth)
{
    constexpr int kEach = 25;
    auto parent = FileSecrets::load(data);
    ASSERT_TRUE(parent.set("seed", "0"));
    pid_t pid = fork();
    if (pid == 0) {
        auto child = FileSecrets::load(data);
        bool good = true;
        for (int i = 0; i < kEach; ++i)
            good = good && child.set("child-" + std::to_string(i), std::to_string(i));
        _exit(good ? 0 : 1);
    }
    // The parent's copy was loaded before the child wrote anything, so each set has to take in
    // what is on disk by then; writing out memory alone would erase the child's names.
    for (int i = 0; i < kEach; ++i)
        ASSERT_TRUE(parent.set("parent-" + std::to_string(i), std::to_string(i)));
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto merged = FileSecrets::load(data);
    // 25 names from each process and the seed: 2 * 25 + 1 = 51.
    EXPECT_EQ(merged.keys().size(), 2u * kEach + 1);
    for (int i = 0; i < kEach; ++i) {
        EXPECT_EQ(merged.get("child-" + std::to_string(i)), std::to_string(i));
        EXPECT_EQ(merged.get("parent-" + std::to_string(i)), std::to_string(i));
    }
}
