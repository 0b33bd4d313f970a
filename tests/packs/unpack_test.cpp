// Unpacking archives from outside: every written path stays inside the
// target, only folders and regular files are made, links already in the
// target are never written through, and bombs are refused.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "packs/archive.hpp"
#include "packs/unpack.hpp"
#include "packs/zip_fixture.hpp"

namespace fs = std::filesystem;
using namespace pelunox;
using pelunox::test::python_zip;
using pelunox::test::TempDir;

namespace {

// Every path below the folder, relative, sorted.
std::vector<std::string> tree(const fs::path& root)
{
    std::vector<std::string> out;
    // The walk does not enter links to folders. The added slash tells an empty folder from a file
    // of the same name: "dir/" against "dir".
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        out.push_back(it->path().lexically_relative(root).generic_string() + (it->is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(Unpack, HostileNamesArePassedOverAndTheRestIsWritten)
{
    // Python cuts a name at NUL, so that one is patched in afterwards.
    auto bytes = python_zip(R"(
for name in ["../x", "a/../b", "..\\x", "a\\..\\..\\b", "/abs/file", "a//b", "", "../x/", "ok\x01name", "nul@name"]:
    z.writestr(zipfile.ZipInfo(name), "bad")
z.writestr("pack.json", "{}")
z.writestr("files/w1/a.txt", "kept")
z.writestr("/dir/", "")
z.writestr("/a/b/", "")
z.writestr("x/./y.txt", "dot")
z.writestr("win\\dir\\f.txt", "made on Windows")
)");
    // A name is stored in the entry's own header and again in the central directory, so both
    // copies are patched. Swapping one byte for another keeps lengths and offsets valid, and a
    // patched copy no longer matches, which lets the loop end.
    for (size_t at = bytes.find("nul@name"); at != std::string::npos; at = bytes.find("nul@name", at))
        bytes[at + 3] = '\0';
    TempDir outer;
    const auto target = outer.path() / "stage";
    ASSERT_TRUE(packs::extract_pack_bytes(bytes, target, {}));
    // A hostile name is dropped, not repaired: "a/../b" is gone although it would end inside.
    // Harmless forms are rewritten: "/a/b/" gives a/ and a/b/, "x/./y.txt" gives x/y.txt, and
    // backslashes become folders.
    EXPECT_EQ(tree(target), (std::vector<std::string>{"a/", "a/b/", "dir/", "files/", "files/w1/", "files/w1/a.txt",
                                                      "pack.json", "win/", "win/dir/", "win/dir/f.txt", "x/", "x/y.txt"}));
    // The target sits one level down so that an escaped "../x" would land in outer and be counted.
    // The one extra entry is "stage/" itself: 12 in the target, 13 from outer.
    EXPECT_EQ(tree(outer.path()).size(), tree(target).size() + 1) << "nothing written beside the target";
    EXPECT_EQ(test::read_text(target / "files/w1/a.txt"), "kept");
}

TEST(Unpack, NameRulesTable)
{
    struct Case {
        std::string name;
        bool safe;
    };
    // A trailing slash loosens the rules: "/dir/" and "a//b/" pass where "/abs" and "a//b" do not.
    // Only a whole ".." part is refused, so "..x/y" passes. The NUL name needs its length of 3
    // given, or the string would end at "a".
    const std::vector<Case> cases = {
        {"a.txt", true},      {"dir/", true},      {"/dir/", true},    {"a//b/", true},  {"../x", false},
        {"a/../b", false},    {"a\\b", false},     {"/abs", false},    {"a//b", false},  {"", false},
        {std::string("a\0b", 3), false},           {"tab\tname", false}, {"del\x7f", false}, {"..x/y", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(packs::safe_entry_name(c.name), c.safe) << c.name;
}

TEST(Unpack, LinkModeEntriesBecomeRegularFiles)
{
    const auto bytes = python_zip(R"(
info = zipfile.ZipInfo("link")
info.create_system = 3
info.external_attr = (0o120777 << 16)
z.writestr(info, "/etc/passwd")
exe = zipfile.ZipInfo("tool.sh")
exe.create_system = 3
exe.external_attr = (0o104755 << 16)
z.writestr(exe, "echo hi")
)");
    TempDir dir;
    ASSERT_TRUE(packs::unpack_zip(bytes, dir.path()));
    struct stat st {};
    // lstat() looks at the entry itself; stat() would follow a link to /etc/passwd and report a
    // regular file.
    ASSERT_EQ(::lstat((dir.path() / "link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(test::read_text(dir.path() / "link"), "/etc/passwd");
    ASSERT_EQ(::lstat((dir.path() / "tool.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "no set-id or execute bits from the archive";
}

TEST(Unpack, NeverWritesThroughALinkInTheTarget)
{
    TempDir target;
    TempDir outside;
    fs::create_directory_symlink(outside.path(), target.path() / "sub");
    fs::create_symlink(outside.path() / "victim.txt", target.path() / "file.txt");
    test::write_text(outside.path() / "victim.txt", "original");

    const auto through_folder = python_zip(R"(z.writestr("sub/evil.txt", "x"))");
    auto r1 = packs::unpack_zip(through_folder, target.path());
    // A link in the way is an error, unlike the hostile names skipped in the pack test above. Each
    // link has its own archive, so one refusal cannot hide the other.
    EXPECT_FALSE(r1);
    const auto through_file = python_zip(R"(z.writestr("file.txt", "x"))");
    auto r2 = packs::unpack_zip(through_file, target.path());
    EXPECT_FALSE(r2);

    EXPECT_FALSE(fs::exists(outside.path() / "evil.txt"));
    EXPECT_EQ(test::read_text(outside.path() / "victim.txt"), "original");
}

TEST(Unpack, BombsAndEntryFloodsAreRefused)
{
    // 64 MiB of zeros in one entry, refused by a 16 MiB cap while inflating.
    const auto bomb = python_zip(R"(
with z.open("zeros", "w") as f:
    block = bytes(1 << 20)
    for _ in range(64):
        f.write(block)
)");
    TempDir dir;
    packs::UnpackRules rules;
    rules.limits.max_bytes = 16u << 20;
    auto r = packs::unpack_zip(bomb, dir.path(), rules);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("more than 16777216 bytes"), std::string::npos) << r.error().message();
    // The part written before the refusal stays on disk; file_size() would throw without it. It
    // may pass the cap by 256 KiB, up to 17039360 bytes.
    EXPECT_LE(fs::file_size(dir.path() / "zeros"), (16u << 20) + (256u << 10)) << "stopped at the cap";

    // More entries than the cap: refused from the directory alone.
    const auto flood = python_zip(R"(
for i in range(100000):
    z.writestr("f%d" % i, "")
)");
    TempDir many;
    // No rules are passed, so the default entry cap applies. 100000 is above 65535, the most a
    // plain end record can count, so the archive carries Zip64 records as well.
    auto f = packs::unpack_zip(flood, many.path());
    ASSERT_FALSE(f);
    EXPECT_NE(f.error().message().find("too many entries (100000"), std::string::npos) << f.error().message();
    EXPECT_TRUE(fs::is_empty(many.path())) << "refused before anything is written";
}

TEST(Unpack, DamagedOrForeignBytesFailWithTheReadersMessage)
{
    TempDir dir;
    auto not_zip = packs::unpack_zip("this is not a zip archive at all, honest", dir.path());
    ASSERT_FALSE(not_zip);
    EXPECT_EQ(not_zip.error().message(), "not a valid zip archive: no end of central directory");

    // The local header takes 30 bytes and "a.txt" 5, so the data begins at offset 35 and byte 40
    // lies inside it. A name of 11 characters or more would put byte 40 in the name.
    auto good = python_zip(R"(z.writestr("a.txt", "hello world " * 100))");
    // Flip a byte inside the compressed data: the checksum or inflate fails.
    good[40] = static_cast<char>(good[40] ^ 0x55);
    auto damaged = packs::unpack_zip(good, dir.path());
    EXPECT_FALSE(damaged);
}
