/*
 * Covers the relay settings kept in bridge.json: reading, saving and changing them, and deriving
 * addresses and names from them. The file tests each work in their own temporary folder and go
 * through load, save or update, while the address and name tests build a BridgeConfig from JSON
 * and touch no file. A file that cannot be accepted is moved aside unchanged and the defaults are
 * used, so both the resulting settings and the folder's contents are checked. Update has to read,
 * change and write as one step, which is tested with two threads and with two processes.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "bridge_config/config.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::bridge_config {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// Finds the files that load has set aside. The folder must exist, since directory_iterator throws
// otherwise; the callers write bridge.json there first.
std::vector<fs::path> set_aside_files(const fs::path& dir)
{
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("bridge.json.corrupt-"))
            out.push_back(e.path());
    return out;
}

TEST(BridgeConfigLoad, NoFileGivesTheLocalRelay)
{
    TempDir dir;
    BridgeConfig c = BridgeConfig::load(dir.path());
    EXPECT_EQ(c.to_json(), BridgeConfig::defaults().to_json());
    EXPECT_EQ(c.bridge_url(), "ws://127.0.0.1:8788");
    EXPECT_EQ(c.entry_url(), "http://127.0.0.1:8788");
}

struct LoadCase {
    const char* name;
    std::string text;
    // Merged over the defaults' JSON; null for "the full defaults, file set aside".
    Json expected_patch;
};

TEST(BridgeConfigLoad, ReadingTable)
{
    // A null patch marks a file that is rejected. One bad value rejects the whole file: a port of
    // 70000 or -1 does not merely reset that one key.
    const Json damaged = nullptr;
    // Some patches list zeros and empty strings because a section that is present gets those for
    // the keys it omits, not the values of the full defaults.
    const std::vector<LoadCase> cases = {
        {"mode only", R"({"mode":"remote"})", {{"mode", "remote"}}},
        {"present section takes plain defaults", R"({"remote":{"host":"h","deployed":true}})",
         {{"remote",
           {{"host", "h"}, {"ssh_port", 0}, {"ssh_user", ""}, {"bridge_port", 0}, {"service", ""}, {"deployed", true},
            {"endpoints", nullptr}}}}},
        {"unknown keys dropped", R"({"extra":1,"share":{"name":"n","x":2},"device_name":"d"})",
         {{"share", {{"name", "n"}}}, {"device_name", "d"}}},
        {"endpoints kept as given", R"({"remote":{"endpoints":{"a":[1,2]}}})",
         {{"remote", {{"ssh_port", 0}, {"ssh_user", ""}, {"bridge_port", 0}, {"service", ""}, {"endpoints", {{"a", {1, 2}}}}}}}},
        {"byte-order mark", "\xEF\xBB\xBF{\"mode\":\"remote\"}", damaged},
        {"port 70000", R"({"local_port":70000})", damaged},
        {"negative port", R"({"remote":{"ssh_port":-1}})", damaged},
        {"port as a string", R"({"local_port":"8788"})", damaged},
        {"fractional port", R"({"local_port":8788.5})", damaged},
        {"key twice", R"({"mode":"remote","mode":"local"})", damaged},
        {"trailing text", R"({"mode":"remote"} x)", damaged},
        {"wrong type in a section", R"({"share":{"enabled":"yes"}})", damaged},
        {"not an object", "[1]", damaged},
        {"invalid UTF-8", "{\"device_name\":\"\xFF\"}", damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::path file = BridgeConfig::path(dir.path());
        write_text(file, c.text);
        Json got = BridgeConfig::load(dir.path()).to_json();
        if (c.expected_patch.is_null()) {
            EXPECT_EQ(got, BridgeConfig::defaults().to_json());
            // The text must survive byte for byte under the new name, and the old name must be
            // free, so that the next load does not meet the same damaged file again.
            auto aside = set_aside_files(file.parent_path());
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(read_text(aside[0]), c.text);
            EXPECT_FALSE(fs::exists(file));
        } else {
            Json want = BridgeConfig::defaults().to_json();
            want.merge_patch(c.expected_patch);
            // A null in the patch removes the key, but the loaded settings still show endpoints as
            // null, so it is put back here. The contains checks come first because operator[] on a
            // const Json is undefined for a missing key.
            if (c.expected_patch.contains("remote") && c.expected_patch["remote"].contains("endpoints") &&
                c.expected_patch["remote"]["endpoints"].is_null())
                want["remote"]["endpoints"] = nullptr;  // merge_patch deletes on null
            EXPECT_EQ(got, want);
            EXPECT_TRUE(set_aside_files(file.parent_path()).empty());
        }
    }
}

TEST(BridgeConfigSave, WritesPrettyJsonInTableOrderAsPrivateFile)
{
    TempDir dir;
    // The keys are out of order and one is unknown, so the checks below show that save takes order
    // and content from its own table and not from the old file.
    write_text(BridgeConfig::path(dir.path()), R"({"share":{"name":"n"},"extra":true,"mode":"remote"})");
    BridgeConfig c = BridgeConfig::load(dir.path());
    ASSERT_TRUE(c.save(dir.path()));
    std::string text = read_text(BridgeConfig::path(dir.path()));
    EXPECT_EQ(text, to_pretty_json(c.to_json()));
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(text.find("extra"), std::string::npos);
    EXPECT_LT(text.find("\"mode\""), text.find("\"local_port\""));
    EXPECT_LT(text.find("\"device_name\""), text.find("\"share\""));
    struct stat st {};
    ASSERT_EQ(::stat(BridgeConfig::path(dir.path()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    EXPECT_EQ(BridgeConfig::load(dir.path()).to_json(), c.to_json());
}

// The relay secrets are never in the clear in the file, read back as they
// were set, and a hand-written file with them in the clear still reads.
TEST(BridgeConfigSave, SecretsAreStoredProtected)
{
    TempDir dir;
    BridgeConfig c;
    c.remote.manager_token = "remote-tok-41a";
    c.pelunox.manager_token = "maker-tok-52b";
    c.pelunox.mobile_manager_token = "mobile-tok-63c";
    c.pelunox.manager_mobile_token = "mm-tok-74d";
    c.share.api_secret = "share-secret-85e";
    c.local_token = "local-tok-96f";
    c.device_name = "desk";
    ASSERT_TRUE(c.save(dir.path()));
    const std::string text = read_text(BridgeConfig::path(dir.path()));
    for (const char* secret :
         {"remote-tok-41a", "maker-tok-52b", "mobile-tok-63c", "mm-tok-74d", "share-secret-85e", "local-tok-96f"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    // The device name is no secret and stays readable, which also shows that the search above
    // would find a value stored in the clear.
    EXPECT_NE(text.find("desk"), std::string::npos);
    EXPECT_EQ(BridgeConfig::load(dir.path()).to_json(), c.to_json());

    // An update keeps them, protected.
    ASSERT_TRUE(BridgeConfig::update(dir.path(), [](BridgeConfig& b) { b.device_name = "laptop"; }));
    EXPECT_EQ(read_text(BridgeConfig::path(dir.path())).find("local-tok-96f"), std::string::npos);
    EXPECT_EQ(BridgeConfig::load(dir.path()).local_token, "local-tok-96f");

    write_text(BridgeConfig::path(dir.path()), R"({"remote":{"manager_token":"by-hand"}})");
    EXPECT_EQ(BridgeConfig::load(dir.path()).remote.manager_token, "by-hand");
}

TEST(BridgeConfigSave, FailureIsReturned)
{
    TempDir dir;
    // A regular file under the folder's name makes the write fail whoever runs the test; taking
    // away permissions would not stop root.
    write_text(dir.path() / "config", "a file where the folder should be");
    EXPECT_FALSE(BridgeConfig::defaults().save(dir.path()));
    EXPECT_FALSE(BridgeConfig::update(dir.path(), [](BridgeConfig&) {}));
}

TEST(BridgeConfigSave, DamagedFileIsKeptWhenTheNextWriterSaves)
{
    TempDir dir;
    fs::path file = BridgeConfig::path(dir.path());
    // The port is past 65535, so the whole file is rejected, token included. Update then starts
    // from the defaults, and the token lives on in the set-aside copy alone.
    write_text(file, R"({"local_port":70000,"remote":{"manager_token":"precious"}})");
    ASSERT_TRUE(BridgeConfig::update(dir.path(), [](BridgeConfig& c) { c.device_name = "desk"; }));
    auto aside = set_aside_files(file.parent_path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_NE(read_text(aside[0]).find("precious"), std::string::npos);
    EXPECT_EQ(BridgeConfig::load(dir.path()).device_name, "desk");
}

// Each writer appends one character to its own member, many times; a lost
// update would leave one of them short.
constexpr int kRounds = 60;

// Each step builds on the value found in the file, so a writer that saved over an older reading
// would wipe out the other's character. ASSERT_TRUE leaves the function on failure, which is why
// it returns void; the length checks in the callers then fail as well.
void append_rounds(const fs::path& data_dir, bool device)
{
    for (int i = 0; i < kRounds; ++i) {
        auto r = BridgeConfig::update(data_dir, [&](BridgeConfig& c) {
            if (device)
                c.device_name += "d";
            else
                c.share.name += "s";
        });
        ASSERT_TRUE(r) << r.error().to_string();
    }
}

TEST(BridgeConfigUpdate, TwoThreadsKeepBothChanges)
{
    TempDir dir;
    std::thread other([&] { append_rounds(dir.path(), true); });
    append_rounds(dir.path(), false);
    // Both writers must be finished before the file is read for the comparison.
    other.join();
    BridgeConfig c = BridgeConfig::load(dir.path());
    EXPECT_EQ(c.device_name, std::string(kRounds, 'd'));
    EXPECT_EQ(c.share.name, std::string(kRounds, 's'));
}

TEST(BridgeConfigUpdate, TwoProcessesKeepBothChanges)
{
    TempDir dir;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code, since a failed gtest check in it would not reach
    // the parent. _exit skips destructors and exit handlers, so dir, which the parent still uses,
    // is not destroyed in the child, and the child does not go on to later tests.
    if (child == 0) {
        for (int i = 0; i < kRounds; ++i)
            if (!BridgeConfig::update(dir.path(), [](BridgeConfig& c) { c.device_name += "d"; }))
                ::_exit(1);
        ::_exit(0);
    }
    append_rounds(dir.path(), false);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    BridgeConfig c = BridgeConfig::load(dir.path());
    EXPECT_EQ(c.device_name, std::string(kRounds, 'd'));
    EXPECT_EQ(c.share.name, std::string(kRounds, 's'));
}

// No value in bridge_url means that no relay is configured, which differs from the empty string
// that a url of slashes gives.
struct UrlCase {
    const char* name;
    Json file;
    std::optional<std::string> bridge_url;
    std::string entry_url;
};

TEST(BridgeConfigUrls, DerivedAddresses)
{
    auto maker = [](const std::string& url) {
        return Json{{"mode", "remote"}, {"pelunox", {{"enabled", true}, {"url", url}}}};
    };
    // bridge_url loses trailing slashes but keeps spaces, while entry_url also drops the spaces
    // and turns ws into http and wss into https. The value " // " ends in a space, so its slashes
    // stay in bridge_url, but entry_url comes out empty.
    const std::vector<UrlCase> cases = {
        {"remote with nothing configured", {{"mode", "remote"}}, std::nullopt, "http://127.0.0.1:8788"},
        {"mode in other case is local", {{"mode", "Remote"}, {"local_port", 9000}}, "ws://127.0.0.1:9000",
         "http://127.0.0.1:9000"},
        {"deployed relay without its port", {{"mode", "remote"}, {"remote", {{"host", "h"}, {"deployed", true}}}},
         "ws://h:0", "http://h:0"},
        {"wss with two trailing slashes", maker("wss://relay.example//"), "wss://relay.example",
         "https://relay.example"},
        {"ws with spaces around", maker(" ws://r:1 "), " ws://r:1 ", "http://r:1"},
        {"only space and slashes", maker(" // "), " // ", ""},
        {"only slashes", maker("//"), "", ""},
        {"maker relay wins over deployed",
         {{"mode", "remote"},
          {"pelunox", {{"enabled", true}, {"url", "wss://m"}}},
          {"remote", {{"host", "h"}, {"deployed", true}, {"bridge_port", 1}}}},
         "wss://m", "https://m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfg = BridgeConfig::from_json(c.file);
        ASSERT_TRUE(cfg);
        EXPECT_EQ(cfg->bridge_url(), c.bridge_url);
        EXPECT_EQ(cfg->entry_url(), c.entry_url);
    }
}

TEST(BridgeConfigNames, ServiceTokenAndDisplayName)
{
    auto c = *BridgeConfig::from_json({{"remote", {{"service", ""}, {"manager_token", "self"}}}});
    EXPECT_EQ(c.service(), "pelunox");
    EXPECT_EQ(c.manager_token(), "self");
    c.pelunox = {.enabled = true, .service = "pelunox_u1", .manager_token = "granted"};
    EXPECT_EQ(c.service(), "pelunox_u1");
    EXPECT_EQ(c.manager_token(), "granted");
    // Switching the section off is enough: the granted service and token are still stored but no
    // longer used.
    c.pelunox.enabled = false;
    c.remote.service = "mine";
    EXPECT_EQ(c.service(), "mine");

    // The display name comes from device_name, then share.name, then the service, and a blank
    // value counts as missing. The steps below fill the sources from last to first. Trimming
    // covers Unicode spaces too, here the wide U+3000.
    EXPECT_EQ(c.display_device_name(), "mine");
    c.share.name = "  word\u3000";
    EXPECT_EQ(c.display_device_name(), "word");
    c.device_name = "   ";
    EXPECT_EQ(c.display_device_name(), "word");
    c.device_name = " desk ";
    EXPECT_EQ(c.display_device_name(), "desk");
}

}  // namespace
}  // namespace pelunox::bridge_config
