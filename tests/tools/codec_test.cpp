/*
 * Checks the codec methods of Tools on fixed strings: hashes and encoders work on the exact bytes
 * given, while decoders answer failures as text beginning with Error or, for URLs, leave a bad
 * escape as it stands. The tests build their own Tools through one helper and share no other
 * state.
 */
#include <gtest/gtest.h>

#include <set>

#include "tools/tools.hpp"

namespace pelunox::tools {
namespace {

Tools codec_tools() { return Tools::make({}, nullptr, "s", "m"); }

TEST(Codec, HashAndEncodingsDoNotTrim)
{
    auto t = codec_tools();
    EXPECT_EQ(t.codec_sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(t.codec_sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_NE(t.codec_sha256("abc\n"), t.codec_sha256("abc"));
    EXPECT_EQ(t.codec_base64_encode("a"), "YQ==");
    EXPECT_EQ(t.codec_base64_encode("ab\n"), "YWIK");
    // The space is part of the data and also ends the \xff escape; an A right after it would be
    // read as another hex digit.
    EXPECT_EQ(t.codec_hex_encode("\xff A"), "ff2041");
    EXPECT_EQ(t.codec_url_encode("a b/é~"), "a%20b%2F%C3%A9~");
}

TEST(Codec, Decoders)
{
    auto t = codec_tools();
    struct Case {
        std::string (Tools::*fn)(const std::string&) const;
        std::string in, out;
    };
    // The hex and base64 rows show outer blanks trimmed but inner ones kept, so " 4 8 " is
    // reported as '4 8'. Decoded bytes that are not UTF-8 become U+FFFD. In "aGVsbG9=" the 9
    // stands for 61, 0b111101, whose low two bits belong to no byte and must be zero; 8, which is
    // 60, passes.
    const Case cases[] = {
        {&Tools::codec_hex_decode, " 4 8 ", "Error: invalid hex '4 8'"},
        {&Tools::codec_hex_decode, "  4869\n", "Hi"},
        {&Tools::codec_hex_decode, "4A6b", "Jk"},
        {&Tools::codec_hex_decode, "abc", "Error: invalid hex 'abc'"},
        {&Tools::codec_hex_decode, "zz", "Error: invalid hex 'zz'"},
        {&Tools::codec_hex_decode, "ff", "\uFFFD"},
        {&Tools::codec_hex_decode, "   ", ""},
        {&Tools::codec_url_decode, "a+b%2Bc%20d", "a b+c d"},
        {&Tools::codec_url_decode, "100%", "100%"},
        {&Tools::codec_url_decode, "%4", "%4"},
        {&Tools::codec_url_decode, "%zz%41", "%zzA"},
        {&Tools::codec_url_decode, "%C3%A9%FF", "é\uFFFD"},
        {&Tools::codec_base64_decode, "  aGVsbG8=\n", "hello"},
        {&Tools::codec_base64_decode, "aGVsbG8", "Error: Invalid padding"},
        {&Tools::codec_base64_decode, "aGVsbG8==", "Error: Invalid padding"},
        {&Tools::codec_base64_decode, "aGV*bG8=", "Error: Invalid symbol 42, offset 3."},
        {&Tools::codec_base64_decode, "aGVsb", "Error: Invalid input length: 5"},
        {&Tools::codec_base64_decode, "aGVsbG9=", "Error: Invalid last symbol 0x39 ('9') at offset 6, decoded as 0b00111101."},
        {&Tools::codec_base64_decode, "YQ==YQ==", "Error: Invalid symbol 61, offset 2."},
        {&Tools::codec_base64_decode, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ((t.*c.fn)(c.in), c.out) << c.in;
}

TEST(Codec, Base64RoundTripsEveryLength)
{
    auto t = codec_tools();
    std::string s;
    // Lengths 0 to 39 go through all three padding cases, the empty string first.
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(t.codec_base64_decode(t.codec_base64_encode(s)), s);
        s.push_back(static_cast<char>('a' + i % 26));
    }
}

TEST(Codec, UuidIsFreshVersionFour)
{
    auto t = codec_tools();
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto u = t.codec_uuid();
        // Stops the test before the fixed positions below are indexed in a shorter string.
        ASSERT_EQ(u.size(), 36u);
        EXPECT_EQ(u[14], '4');
        EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
        EXPECT_EQ(u[8], '-');
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace pelunox::tools
