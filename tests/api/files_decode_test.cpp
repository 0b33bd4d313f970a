// Text decoding of file bytes: the byte-order marks, the zero-byte rule for
// unmarked UTF-16, binary data; and GET /api/fs/read on files made by iconv.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "api/files/answer.hpp"
#include "api/files/decode.hpp"
#include "api/files_fixture.hpp"

using namespace pelunox;
using namespace std::string_literals;
using api::files::fs_decode_text;

namespace {

// Checks how file bytes become text, first by direct calls and then through GET /api/fs/read.
// Tables pair raw bytes with the encoding name and the UTF-8 text they must yield; bytes that fit
// no encoding must give "binary" with empty text. The HTTP test converts one sample with iconv and
// expects the same sample back from each encoding. Two smaller tests cover modification times in
// milliseconds and the rule for file names.
struct DecodeCase {
    std::string bytes;
    std::string text;
    std::string encoding;
};

TEST(FsDecodeText, ByteExamples)
{
    // A hundred bytes are 50 two-byte units. Zeros at offsets 1, 3 and so on to 19 give 10 of them
    // a zero high byte in little-endian order, which must still read as UTF-8.
    std::string pad_odd_10(100, 'a');
    for (int i = 0; i < 10; ++i)
        pad_odd_10[static_cast<size_t>(2 * i + 1)] = '\0';
    std::string pad_odd_11 = pad_odd_10;
    // Offset 21 is the next odd one, so 11 of the 50 units now have a zero high byte. This single
    // byte turns the answer into utf-16le, so the two strings hold the limit from both sides.
    pad_odd_11[21] = '\0';
    // The s suffix keeps zero bytes, where a plain literal would end. FF FE 00 00 begins with the
    // UTF-16LE mark, so the longer UTF-32LE mark has to win.
    const DecodeCase cases[] = {
        {"", "", "utf-8"},
        {"\xEF\xBB\xBF", "", "utf-8-bom"},
        {"\xEF\xBB\xBFh\xC3\xA9", "h\xC3\xA9", "utf-8-bom"},
        {"\xFF\xFE\x41\x00"s, "A", "utf-16le"},
        {"\xFE\xFF\x00\x41"s, "A", "utf-16be"},
        {"\xFF\xFE\x00\x00\x41\x00\x00\x00"s, "A", "utf-32le"},
        {"\x00\x00\xFE\xFF\x00\x00\x00\x41"s, "A", "utf-32be"},
        {"\xFF\xFE\x00\x00\x00\xD8\x00\x00"s, "\xEF\xBF\xBD", "utf-32le"},
        {"\xFF\xFE\x00\x00\x00\x00\x11\x00"s, "\xEF\xBF\xBD", "utf-32le"},
        {"\x41\x00\x42\x00"s, "AB", "utf-16le"},
        {"\x00\x41\x00\x42"s, "AB", "utf-16be"},
        {"\x00\x41"s, "\x00\x41"s, "utf-8"},
        // An unpaired surrogate, then a pair (U+1F600).
        {"\xFF\xFE\x00\xD8\x41\x00\x3D\xD8\x00\xDE"s, "\xEF\xBF\xBD" "A\xF0\x9F\x98\x80", "utf-16le"},
        // A final odd byte is dropped.
        {"\xFE\xFF\x00\x41\x00"s, "A", "utf-16be"},
        {pad_odd_10, pad_odd_10, "utf-8"},
        // A mark followed by bytes that are not UTF-8 is no UTF-8 mark.
        {"\xEF\xBB\xBF\xFF"s, "", "binary"},
        {"\xFF\x41\x42"s, "", "binary"},
        {"\xC3\x28\xC3\x28"s, "", "binary"},
        // Surrogates and overlong forms are not UTF-8.
        {"\xED\xA0\x80"s, "", "binary"},
        {"\xC0\xAF"s, "", "binary"},
    };
    for (const auto& c : cases) {
        auto d = fs_decode_text(c.bytes);
        EXPECT_EQ(d.encoding, c.encoding) << testing::PrintToString(c.bytes);
        EXPECT_EQ(d.text, c.text) << testing::PrintToString(c.bytes);
        EXPECT_EQ(d.binary, c.encoding == "binary");
    }
    auto eleven = fs_decode_text(pad_odd_11);
    EXPECT_EQ(eleven.encoding, "utf-16le");
    // Eleven units "a" then 39 units U+6161.
    EXPECT_EQ(eleven.text.size(), 11u + 39u * 3);
}

TEST(FsMtimeMillis, TruncatesAndClampsBefore1970)
{
    test::TempDir dir;
    auto file = dir.path() / "f";
    test::write_text(file, "x");
    // Access time, then modification time. 1 s and 999,999,000 ns make 1999.999 ms, which must
    // become 1999; rounding would give 2000.
    struct timespec times[2] = {{1, 999'999'000}, {1, 999'999'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    struct stat meta {};
    ASSERT_EQ(::stat(file.c_str(), &meta), 0);
    EXPECT_EQ(api::files::fs_mtime_millis(meta), 1999u);
    // A hundred days before 1970 is a negative count, which a plain cast to an unsigned type would
    // turn into a huge one.
    struct timespec old[2] = {{-86400 * 100, 0}, {-86400 * 100, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    ASSERT_EQ(::stat(file.c_str(), &meta), 0);
    EXPECT_EQ(api::files::fs_mtime_millis(meta), 0u);
}

TEST(FsValidName, Table)
{
    // Dots are refused just as the whole names "." and "..", so "..." passes. Without the s suffix
    // the name with a zero byte would shrink to "a", which is valid.
    const std::pair<std::string, bool> cases[] = {
        {"", false},      {".", false},    {"..", false},      {"...", true},     {"a/b", false},
        {"a\\b", false},  {"a\0b"s, false}, {"con", true},     {" x ", true},      {".env", true},
    };
    for (const auto& [name, valid] : cases)
        EXPECT_EQ(api::files::fs_valid_name(name), valid) << testing::PrintToString(name);
}

// Files written by iconv from one UTF-8 sample, read back over HTTP.
using FsReadEncodings = test::FilesApi;

TEST_F(FsReadEncodings, IconvFilesReadBackAsTheSample)
{
    // Characters of one to four UTF-8 bytes, the longest needing a surrogate pair in UTF-16. The
    // literal is split before "e", which would otherwise be read as one more hex digit of \x9F.
    const std::string sample = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80\n";
    test::write_text(at("sample.txt"), sample);
    struct Made {
        std::string charset;  // iconv's target
        std::string mark;     // bytes put in front
        std::string encoding;
    };
    // The unmarked UTF-16 rows rest on the zero bytes alone: 8 of the sample's 11 units have a
    // zero high byte.
    const Made made[] = {
        {"UTF-8", "", "utf-8"},
        {"UTF-8", "\xEF\xBB\xBF", "utf-8-bom"},
        {"UTF-16LE", "\xFF\xFE", "utf-16le"},
        {"UTF-16BE", "\xFE\xFF", "utf-16be"},
        {"UTF-16LE", "", "utf-16le"},
        {"UTF-16BE", "", "utf-16be"},
        {"UTF-32LE", "\xFF\xFE\x00\x00"s, "utf-32le"},
        {"UTF-32BE", "\x00\x00\xFE\xFF"s, "utf-32be"},
        // iconv's own byte-order marks.
        {"UTF-16", "", "utf-16le"},
        {"UTF-32", "", "utf-32le"},
    };
    int n = 0;
    for (const auto& m : made) {
        std::string name = "f" + std::to_string(n++);
        std::string cmd = "iconv -f UTF-8 -t " + m.charset + " '" + text("sample.txt") + "' > '" + text(name) + ".body'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        // The mark is added after the conversion, since iconv would convert it along with the
        // text.
        test::write_text(at(name), m.mark + test::read_text(at(name + ".body")));
        auto r = get("/api/fs/read", {{"path", text(name)}});
        ASSERT_EQ(r.status, 200u) << r.body;
        auto j = *parse_json(r.body);
        EXPECT_EQ(j["encoding"], m.encoding) << m.charset << " mark " << m.mark.size();
        EXPECT_EQ(j["text"], sample) << m.charset;
        EXPECT_EQ(j["binary"], false);
    }
    // Random bytes as binary.
    std::string noise;
    // 167 is odd, so the 256 steps give each byte value once (13, 180, 91 and so on), the same on
    // every run.
    for (int i = 0; i < 256; ++i)
        noise.push_back(static_cast<char>((i * 167 + 13) & 0xFF));
    test::write_text(at("noise.bin"), "\x01\xFF" + noise);
    auto r = get("/api/fs/read", {{"path", text("noise.bin")}});
    auto j = *parse_json(r.body);
    EXPECT_EQ(j["encoding"], "binary");
    EXPECT_EQ(j["binary"], true);
    EXPECT_EQ(j["text"], "");
}

}  // namespace
