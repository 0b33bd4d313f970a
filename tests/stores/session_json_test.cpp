// The session-file JSON reader must accept and refuse exactly what the
// shared strict reader (parse_json) does, and give the same values.

#include <gtest/gtest.h>

#include <random>

#include "stores/session_json.hpp"

using namespace pelunox;
using pelunox::stores::parse_session_json;

namespace {

// A failure returned by parse_json and an exception thrown out of it both end as an error Result,
// so expect_same only has to ask has_value().
Result<Json> shared_reader(std::string_view text)
{
    // parse_json lets nlohmann's number-overflow exception through; count it
    // as a refusal here.
    try {
        return parse_json(text);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

// Compares the verdicts first, and the values only when both readers accepted. Error messages may
// differ: they are printed, not compared. The ASSERT returns from this helper alone, so a calling
// loop goes on to its next text.
void expect_same(std::string_view text)
{
    auto want = shared_reader(text);
    auto got = parse_session_json(text);
    ASSERT_EQ(got.has_value(), want.has_value())
        << "text: " << text << "\nparse_json: " << (want ? "ok" : want.error().to_string())
        << "\nsession reader: " << (got ? "ok" : got.error().to_string());
    if (want) {
        // nlohmann's equality takes the integer 1 and the float 1.0 as the same; their dumps, "1"
        // and "1.0", tell them apart below.
        EXPECT_EQ(*got, *want) << text;
        // Same member order as well.
        EXPECT_EQ(got->dump(), want->dump()) << text;
    }
}

Json random_value(std::mt19937& rng, int depth)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    static const char* const texts[] = {"", "a", "سلام", "line\nbreak", "tab\t\"q\"\\", "\x01ctl",
                                        "😀 emoji", "/slash", "\u00e9t\u00e9", "0123456789abcdef0123"};
    // From depth 5 on just the scalar kinds 0 to 5 can be drawn, which ends the recursion.
    int kind = depth > 4 ? pick(6) : pick(8);
    switch (kind) {
    case 0: return nullptr;
    case 1: return pick(2) == 0;
    case 2: return static_cast<int64_t>(rng()) - (1LL << 31);
    // Fills all 64 bits, so about half of these values lie above the int64_t maximum and have to
    // survive as unsigned.
    case 3: return static_cast<uint64_t>(rng()) << 32 | rng();
    // The exponent runs from -40 to 39, so the largest result is near 2^68. It has to stay finite,
    // because dump() writes infinity and NaN as null.
    case 4: return std::ldexp(static_cast<double>(rng()) / 7.0, pick(80) - 40);
    case 5: return texts[pick(10)];
    case 6: {
        Json a = Json::array();
        for (int i = pick(5); i > 0; --i)
            a.push_back(random_value(rng, depth + 1));
        return a;
    }
    default: {
        Json o = Json::object();
        // The digit 0 to 3 keeps a key from being empty. A key drawn twice overwrites its member,
        // so undamaged documents hold no repeated names.
        for (int i = pick(6); i > 0; --i)
            o[std::string(texts[pick(10)]) + std::to_string(pick(4))] = random_value(rng, depth + 1);
        return o;
    }
    }
}

}  // namespace

TEST(SessionJson, AgreesWithTheSharedReaderOnATable)
{
    const char* cases[] = {
        "{}", "[]", "  {\"a\":1}\n", "\xEF\xBB\xBF{\"a\":1}", "", " ", "{", "[1,]", "{\"a\":1,}",
        "{\"a\" 1}", "{a:1}", "[1 2]", "01", "-", "-0", "-0.0", "1.", ".5", "1e", "1e+", "1E-7",
        "18446744073709551615", "18446744073709551616", "-9223372036854775808",
        "-9223372036854775809", "123456789012345678901234567890", "0.1", "2.5e-3",
        "true", "false", "null", "tru", "nul", "True", "\"\\u00e9\"", "\"\\uD83D\\uDE00\"",
        "\"\\uD83D\"", "\"\\uDE00\"", "\"\\uD83Dx\"", "\"\\u12\"", "\"\\x\"", "\"a\nb\"",
        "\"\\u0000\"", "\"\xC3\xA9\"", "\"\xC3\"", "\"\xE0\x80\x80\"", "\"\xED\xA0\x80\"",
        "\"\xF4\x90\x80\x80\"", "\"\xF0\x9F\x98\x80\"", "\"\xFF\"", "\"\xC0\xAF\"",
        "{\"a\":1,\"a\":2}", "{\"x\":{\"a\":1,\"a\":2}}", "[{\"a\":1},{\"a\":2}]",
        "{\"x\":{\"a\":1},\"y\":{\"a\":1}}", "{\"a\":[{\"b\":1,\"b\":1}]}", "[1] x", "{} {}",
        "\"unterminated", "[\"a\",", "{\"\":0}",
    };
    for (const char* c : cases)
        expect_same(c);
    // Numbers beyond the range of a double are refused.
    EXPECT_FALSE(parse_session_json("1e400"));
    EXPECT_FALSE(parse_session_json("[-1e999]"));
}

TEST(SessionJson, AgreesWithTheSharedReaderOnRandomDocumentsAndDamagedCopies)
{
    std::mt19937 rng(20250301);
    for (int round = 0; round < 400; ++round) {
        Json v = random_value(rng, 0);
        std::string text = round % 3 == 0   ? v.dump()
                           : round % 3 == 1 ? to_pretty_json(v)
                                            : v.dump(1, '\t', true);
        expect_same(text);
        for (int cut = 0; cut < 4 && !text.empty(); ++cut) {
            // Each copy starts again from the whole text, so it carries a single edit.
            std::string damaged = text;
            size_t at = rng() % damaged.size();
            switch (rng() % 3) {
            case 0: damaged.erase(at, 1); break;
            // The literal has 12 characters, so the index never reaches its closing NUL.
            case 1: damaged.insert(at, 1, "\",:{}[]\\\x80 1e"[rng() % 12]); break;
            default: damaged[at] = static_cast<char>(1 + rng() % 255); break;
            }
            expect_same(damaged);
        }
    }
}

TEST(SessionJson, RefusesTextAfterANulByte)
{
    // Text after the value is refused, a NUL byte included (a file padded
    // with zeros after a crash is not taken as whole).
    EXPECT_FALSE(parse_session_json(std::string_view("{}\0\0", 4)));
    // The length is given because a string_view made from a plain C string would stop at the NUL
    // and see just "[1]".
    EXPECT_FALSE(parse_session_json(std::string_view("[1]\0x", 5)));
    EXPECT_FALSE(parse_session_json(std::string_view("\0", 1)));
}

TEST(SessionJson, DeepNestingIsRefusedNotACrash)
{
    // Unclosed brackets are invalid at any depth; what counts is that the reader returns an error
    // instead of running out of stack.
    std::string deep(100000, '[');
    EXPECT_FALSE(parse_session_json(deep));
    std::string fine = std::string(100, '[') + std::string(100, ']');
    EXPECT_TRUE(parse_session_json(fine));
}
