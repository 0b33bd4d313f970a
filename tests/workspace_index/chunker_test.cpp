// Cutting extracted text into pieces: the window, the line-feed look-ahead,
// the overlap and the lines the pieces start on.

#include <gtest/gtest.h>

#include "workspace_index/chunker.hpp"

namespace pelunox::workspace_index {
namespace {

std::string with_line_feed_at(size_t length, size_t at)
{
    std::string text(length, 'x');
    text[at] = '\n';
    return text;
}

TEST(Chunker, CutsAtTheWindowOrJustAfterALineFeed)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::pair<uint64_t, size_t>> pieces;  // start, length
    } cases[] = {
        {"1,500 characters: one piece", std::string(1500, 'x'), {{0, 1500}}},
        {"1,501 characters: the window rule", std::string(1501, 'x'), {{0, 1500}, {1300, 201}}},
        {"3,000 without a line feed", std::string(3000, 'x'), {{0, 1500}, {1300, 1500}, {2600, 400}}},
        {"line feed at 1,550", with_line_feed_at(4000, 1550), {{0, 1551}, {1351, 1500}, {2651, 1349}}},
        {"line feed 200 past the window", with_line_feed_at(2000, 1700), {{0, 1701}, {1501, 499}}},
        {"line feed 201 past the window", with_line_feed_at(2000, 1701), {{0, 1500}, {1300, 700}}},
    };
    for (const auto& c : cases) {
        auto pieces = cut_pieces(c.text);
        ASSERT_EQ(pieces.size(), c.pieces.size()) << c.name;
        for (size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].start_char, c.pieces[i].first) << c.name << " piece " << i;
            EXPECT_EQ(pieces[i].text.size(), c.pieces[i].second) << c.name << " piece " << i;
        }
    }
}

TEST(Chunker, CountsCharactersNotBytesAndLinesFromTheUntrimmedText)
{
    // Two-byte letters: 1,501 characters are still cut by characters.
    std::string persian;
    for (int i = 0; i < 1501; ++i)
        persian += "\u0628";
    auto pieces = cut_pieces(persian);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].text.size(), 3000u);
    EXPECT_EQ(pieces[1].start_char, 1300u);

    auto blank_lead = cut_pieces("\n\n  \nfirst word\nsecond\n");
    ASSERT_EQ(blank_lead.size(), 1u);
    EXPECT_EQ(blank_lead[0].start_line, 4u);
    EXPECT_EQ(blank_lead[0].text, "first word\nsecond");

    std::string lines;
    for (int i = 0; i < 400; ++i)
        lines += "line " + std::to_string(i) + "\n";
    auto many = cut_pieces(lines);
    ASSERT_GE(many.size(), 2u);
    // The second piece starts 200 characters before the first one ended,
    // in the middle of some line: its line is the one holding that character.
    size_t first_end = many[0].text.size();
    size_t start = first_end - 200;
    EXPECT_EQ(many[1].start_char, start);
    EXPECT_EQ(many[1].start_line, 1 + std::count(lines.begin(), lines.begin() + start, '\n'));

    EXPECT_TRUE(cut_pieces(" \n\t ").empty());
}

}  // namespace
}  // namespace pelunox::workspace_index
