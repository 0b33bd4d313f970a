// The byte codecs, state keys and files, query parameters and the
// answer-shaping rules, as tables.

#include <thread>

#include <gtest/gtest.h>

#include "script_host/answer.hpp"
#include "script_host/codec.hpp"
#include "script_host/script_files.hpp"
#include "script_host/state_files.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox::script_host;
using pelunox::hex_lower;
using pelunox::test::TempDir;

namespace {

TEST(Codec, StrictBase64)
{
    // Space at the ends is trimmed, inside it is an error. Padding must be complete, and unused
    // bits must be zero: in "QQ==" the second Q is 010000, whose last four bits are spare and
    // zero, whereas the R in "QR==" is 010001 and leaves a one behind.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"", std::string()},
        {"QQ==", std::string("A")},
        {"QUI=", std::string("AB")},
        {"QUJD", std::string("ABC")},
        {" \n\tQUJD\r\n ", std::string("ABC")},
        {"\xc2\xa0QUJD\xe3\x80\x80", std::string("ABC")},  // Unicode spaces at the ends
        {"QQ===", std::nullopt},                           // one "=" too many
        {"QQ", std::nullopt},                              // padding left out
        {"QQ=", std::nullopt},
        {"QU JD", std::nullopt},                           // a space inside
        {"QR==", std::nullopt},                            // bits past the data
        {"QUJ=", std::nullopt},
        {"QUJ-", std::nullopt},                            // URL-safe alphabet
        {"=QUJ", std::nullopt},
        {"QQ==QQ==", std::nullopt},
        {"/+8=", std::string("\xff\xef")},
    };
    // Comparing optionals keeps the empty text, which decodes to an empty string, apart from input
    // that is refused.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(base64_decode_strict(text), expected) << text;
    // Covers each byte value once, including zero. 256 bytes leave one over after groups of three,
    // so the padded ending is exercised too.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    EXPECT_EQ(base64_decode_strict(base64_encode(all)), all);
    EXPECT_EQ(base64_encode(""), "");
    // The length is given because the literal contains a zero byte, at which the string would
    // otherwise end.
    EXPECT_EQ(base64_encode(std::string("\xff\x00", 2)), "/wA=");
}

TEST(Codec, Sha256AndHex)
{
    const std::pair<std::string, const char*> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"\xc3\xa9", "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c"},
    };
    // sha256 returns raw bytes, and hex_lower turns each into two digits.
    for (const auto& [bytes, digest] : cases)
        EXPECT_EQ(hex_lower(sha256(bytes)), digest);
    // 0x0f must become "0f"; losing the leading zero would shift the digits that follow.
    EXPECT_EQ(hex_lower(std::string("\x00\x0f\xf0\xff", 4)), "000ff0ff");
    std::string id = uuid_v4();
    ASSERT_EQ(id.size(), 36u);
    // In the 36-character form, index 14 holds the version digit, and index 19 starts with the
    // variant bits 10, which leaves 8, 9, a or b.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_NE(uuid_v4(), id);
}

TEST(StateFiles, KeyRules)
{
    TempDir t;
    // Reserved names are compared whole: "plugins.json" is refused, while "plugins" and
    // "myplugins.json" are ordinary keys.
    const std::pair<const char*, bool> cases[] = {
        {"notes", true},        {"store.json", true}, {"a-b_c.d", true}, {"", false},
        {"a/b", false},         {"a\\b", false},      {"a b", false},    {"\xc3\xa9", false},
        {"plugins.json", false}, {"plugins.tmp", false}, {"channels.json", false}, {"providers.json", false},
        {"plugins.json.tmp", false}, {"plugins", true}, {"myplugins.json", true},
    };
    for (const auto& [key, allowed] : cases) {
        EXPECT_EQ(write_state(t.path(), key, "x"), allowed) << key;
        // A refused key reads as empty text, so a caller of read_state cannot tell it from an
        // empty state.
        EXPECT_EQ(read_state(t.path(), key), allowed ? "x" : "") << key;
    }
    // "." and ".." pass the key rule but name folders.
    EXPECT_FALSE(write_state(t.path(), "..", "x"));
    EXPECT_EQ(read_state(t.path(), ".."), "");
    // The system's own record is neither read nor replaced.
    pelunox::test::write_text(t.path() / "data" / "plugins.json", "{\"secret\":1}");
    // The file exists and has content, so the empty result comes from the name rule and not from a
    // missing file.
    EXPECT_EQ(read_state(t.path(), "plugins.json"), "");
    EXPECT_EQ(pelunox::test::read_text(t.path() / "data" / "plugins.json"), "{\"secret\":1}");
    // Text that is not UTF-8 reads as empty.
    pelunox::test::write_text(t.path() / "data" / "bin", "\xff");
    EXPECT_EQ(read_state(t.path(), "bin"), "");
    EXPECT_EQ(state_path(t.path(), "notes.json"), t.path() / "data" / "notes.json");
    EXPECT_FALSE(state_path(t.path(), "a b"));
    // Configuration names: no "..", same characters.
    pelunox::test::write_text(t.path() / "config" / "a..b", "no");
    pelunox::test::write_text(t.path() / "config" / "settings.json", "yes");
    // "a..b" was written just above, which shows that the name is what stops the read.
    EXPECT_EQ(read_config(t.path(), "a..b"), "");
    EXPECT_EQ(read_config(t.path(), "settings.json"), "yes");
    EXPECT_EQ(read_config(t.path(), ""), "");
}

TEST(StateFiles, ConcurrentWritersNeverMixAFile)
{
    // Two writers of one key (and a writer of a sibling key that shares the
    // old temporary name) while a reader checks every version it sees.
    TempDir t;
    // The lengths differ so that a mix shows: b written over a without replacing the file would
    // leave 50000 bytes of a behind it.
    const std::string a(200000, 'a');
    const std::string b(150000, 'b');
    // Written before the reader starts; otherwise an early read would return empty text and be
    // counted as mixed.
    ASSERT_TRUE(write_state(t.path(), "shared.json", a));
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    auto writer = [&](const std::string& key, const std::string& text) {
        for (int i = 0; i < 200; ++i)
            EXPECT_TRUE(write_state(t.path(), key, text));
    };
    std::thread reader([&] {
        while (!done) {
            std::string seen = read_state(t.path(), "shared.json");
            if (seen != a && seen != b)
                ++mixed;
        }
    });
    std::thread w1(writer, "shared.json", a);
    std::thread w2(writer, "shared.json", b);
    std::thread w3(writer, "shared.tmp", std::string(1000, 'c'));
    w1.join();
    w2.join();
    w3.join();
    // Set after the writers are joined, so the reader keeps checking during the whole time they
    // write.
    done = true;
    reader.join();
    EXPECT_EQ(mixed, 0);
    // No temporary file is left behind.
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(t.path() / "data"))
        files += e.is_regular_file();
    // The two files are the keys themselves, shared.json and shared.tmp.
    EXPECT_EQ(files, 2u);
}

TEST(Answer, QueryParam)
{
    // A plus sign stays a plus, and a broken percent escape is kept as written. Bytes that decode
    // to invalid UTF-8 give an empty value. Names are case-sensitive, the first match with a "="
    // wins, and the value starts after the first "=", so "state=x=y" gives "x=y".
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"state=a%20b", "state", "a b"},
        {"state=a+b", "state", "a+b"},
        {"state=50%", "state", "50%"},
        {"state=%zz1", "state", "%zz1"},
        {"state=%e2%82%ac", "state", "\xe2\x82\xac"},
        {"state=%ff", "state", ""},
        {"state=1&state=2", "state", "1"},
        {"State=1", "state", ""},
        {"state&state=2", "state", "2"},
        {"a=1&&state=x=y", "state", "x=y"},
        {"", "state", ""},
    };
    for (const auto& [query, name, expected] : cases)
        EXPECT_EQ(query_param(query, name), expected) << query;
}

TEST(Answer, ContentType)
{
    // The first character decides and nothing is parsed: "{x" is not valid JSON but is labelled as
    // such, while a leading space makes " {}" plain text.
    EXPECT_EQ(answer_content_type("{x"), "application/json");
    EXPECT_EQ(answer_content_type("[1]"), "application/json");
    EXPECT_EQ(answer_content_type(" {}"), "text/plain; charset=utf-8");
    EXPECT_EQ(answer_content_type(""), "text/plain; charset=utf-8");
}

TEST(ScriptFiles, LoadScripts)
{
    TempDir t;
    // A missing folder, like a plain file in its place, means no scripts and is not an error.
    EXPECT_TRUE(load_scripts(t.path(), "lib")->empty());
    pelunox::test::write_text(t.path() / "lib", "a file, not a folder");
    EXPECT_TRUE(load_scripts(t.path(), "lib")->empty());
    std::filesystem::remove(t.path() / "lib");
    auto lib = t.path() / "lib";
    // Written in reverse order to show that the list is sorted by name. The extension must be
    // lower-case .js with a name before it.
    pelunox::test::write_text(lib / "b.js", "b");
    pelunox::test::write_text(lib / "a.js", "a");
    pelunox::test::write_text(lib / "C.JS", "no");
    pelunox::test::write_text(lib / "m.mjs", "no");
    pelunox::test::write_text(lib / ".js", "no");
    std::filesystem::create_directories(lib / "folder");
    auto list = load_scripts(t.path(), "lib");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].first, "a.js");
    EXPECT_EQ((*list)[1].first, "b.js");
    // The limit is inclusive: a script of exactly kMaxScriptBytes loads, and one byte more fails
    // the whole load, although a.js and b.js are fine.
    pelunox::test::write_text(lib / "c.js", std::string(kMaxScriptBytes, ' '));
    EXPECT_TRUE(load_scripts(t.path(), "lib"));
    pelunox::test::write_text(lib / "c.js", std::string(kMaxScriptBytes + 1, ' '));
    EXPECT_EQ(load_scripts(t.path(), "lib").error().message(), "script too large: " + (lib / "c.js").string());
    // Removed so that its size error cannot hide the one tested next.
    std::filesystem::remove(lib / "c.js");
    // A folder whose name ends in .js is picked up as a script and fails on reading, unlike
    // "folder" above, which is passed over.
    std::filesystem::create_directories(lib / "dir.js");
    auto failed = load_scripts(t.path(), "lib");
    ASSERT_FALSE(failed);
    // rfind with position 0 tests for a prefix. The reason after the colon is left unchecked.
    EXPECT_EQ(failed.error().message().rfind("read " + (lib / "dir.js").string() + ": ", 0), 0u);
}

}  // namespace
