// Protection of values at rest: the three kinds of stored text, the key file
// (private, outside the data directory, made once even when processes race).

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "protect/protect.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::test;
namespace fs = std::filesystem;

namespace {

// Checks text protection against a real key file: what protect::protect returns, how
// protect::unprotect classifies it, and what becomes of both when the key is swapped, lost or cut
// short. The fixture points XDG_CONFIG_HOME into a temporary folder, so a test starts with no key
// and its first protect call makes one. Later steps in the same test depend on that key, which
// makes their order matter.
std::string read_bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_bytes(const fs::path& p, const std::string& s)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << s;
}

// The mask drops the file type bits that st_mode also carries. st starts zeroed, so a path that
// stat cannot read gives 0, which matches neither expected mode.
mode_t mode_of(const fs::path& p)
{
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

struct ProtectTest : ::testing::Test {
    // Must stay the first member: config and key_file are initialised from its path, and members
    // are built in the order they are declared.
    TempDir tmp;
    ScopedEnv config{"XDG_CONFIG_HOME", (tmp.path() / "cfg").string()};
    fs::path key_file = tmp.path() / "cfg" / "pelunox" / "protect.key";
};

}  // namespace

TEST_F(ProtectTest, ProtectedTextsOpenWithTheKeyAndPlainTextsStayPlain)
{
    EXPECT_EQ(*protect::key_file_path(), key_file);
    EXPECT_FALSE(fs::exists(key_file));

    for (std::string value : {"sk-live-0123456789", "", "سلام \"quoted\"\n"}) {
        auto a = protect::protect(value);
        auto b = protect::protect(value);
        ASSERT_TRUE(a && b) << value;
        EXPECT_TRUE(protect::is_protected(*a));
        EXPECT_NE(*a, *b) << "every protection draws a fresh nonce";
        // An empty string is found at position 0 of every text, so this check would fail for it.
        if (!value.empty()) {
            EXPECT_EQ(a->find(value), std::string::npos);
        }
        auto opened = protect::unprotect(*a);
        EXPECT_EQ(opened.kind, protect::Kind::readable);
        EXPECT_EQ(opened.value, value);
    }

    auto plain = protect::unprotect("just a token");
    EXPECT_EQ(plain.kind, protect::Kind::plain);
    EXPECT_EQ(plain.value, "just a token");

    // The key file: 32 bytes, readable by the user alone, in a private folder.
    EXPECT_EQ(fs::file_size(key_file), 32u);
    EXPECT_EQ(mode_of(key_file), 0600u);
    EXPECT_EQ(mode_of(key_file.parent_path()), 0700u);
}

TEST_F(ProtectTest, TextsThatCannotBeOpenedAreUnreadableNotPlain)
{
    auto sealed = *protect::protect("value");
    std::string damaged = sealed;
    // Swaps in a letter that differs from the one there: 'A' becomes 'B', anything else becomes
    // 'A'. A fixed letter would leave the text intact whenever it already stood in that place.
    damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';

    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"damaged ciphertext", damaged},
        {"not base64", std::string(protect::marker) + "!!!!"},
        {"too short", std::string(protect::marker) + "AAAA"},
        {"marker alone", std::string(protect::marker)},
    };
    for (const auto& c : cases) {
        auto opened = protect::unprotect(c.text);
        EXPECT_EQ(opened.kind, protect::Kind::unreadable) << c.what;
        EXPECT_TRUE(opened.value.empty()) << c.what;
        EXPECT_FALSE(opened.reason.empty()) << c.what;
    }

    // Another user's key (or a replaced key file).
    std::string own_key = read_bytes(key_file);
    // The replacement also has 32 bytes, so the refusal comes from the key's content and not from
    // its size.
    write_bytes(key_file, std::string(32, 'k'));
    EXPECT_EQ(protect::unprotect(sealed).kind, protect::Kind::unreadable);
    write_bytes(key_file, own_key);
    EXPECT_EQ(protect::unprotect(sealed).kind, protect::Kind::readable);

    // A lost key file is not recreated by reading.
    fs::remove(key_file);
    auto lost = protect::unprotect(sealed);
    EXPECT_EQ(lost.kind, protect::Kind::unreadable);
    EXPECT_NE(lost.reason.find("missing"), std::string::npos);
    EXPECT_FALSE(fs::exists(key_file));

    // A key file of the wrong size refuses protection instead of guessing.
    write_bytes(key_file, "short");
    EXPECT_FALSE(protect::protect("x"));
    EXPECT_EQ(protect::unprotect(sealed).kind, protect::Kind::unreadable);
}

TEST_F(ProtectTest, ProcessesRacingForTheFirstKeyShareOne)
{
    constexpr int kChildren = 8;
    std::vector<pid_t> pids;
    for (int i = 0; i < kChildren; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            auto p = protect::protect("value " + std::to_string(i));
            if (p)
                write_bytes(tmp.path() / ("out" + std::to_string(i)), *p);
            // _exit keeps the child from returning into the test body, where its copy of the
            // fixture would be torn down while the parent still uses the same folder.
            _exit(p ? 0 : 1);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The parent has protected nothing itself and opens all eight texts with the one key on disk,
    // so a child that had used a key of its own would show up here as unreadable.
    for (int i = 0; i < kChildren; ++i) {
        auto opened = protect::unprotect(read_bytes(tmp.path() / ("out" + std::to_string(i))));
        EXPECT_EQ(opened.kind, protect::Kind::readable) << i;
        EXPECT_EQ(opened.value, "value " + std::to_string(i));
    }
    // No temporary key files are left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(key_file.parent_path()), fs::directory_iterator()), 1);
}
