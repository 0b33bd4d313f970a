// Streaming renderer: what settles when, diagram and image chunks, and the
// same chunks wherever the stream is cut.
#include <gtest/gtest.h>

#include <random>

#include "corpus.hpp"
#include "tree_printer.hpp"
#include "md/stream/stream_renderer.hpp"

using namespace pelunox::md;
using stream::Chunk;
using stream::StreamRenderer;

namespace pelunox::md::stream {
// Readable chunks in failure messages.
void PrintTo(const Chunk& c, std::ostream* os)
{
    *os << "{kind " << static_cast<int>(c.kind) << ", \"" << c.text << "\", url \"" << c.url << "\"}";
}
}  // namespace pelunox::md::stream

namespace {

StreamRenderer plain_stream(size_t width = 80) { return StreamRenderer(render::Style{}, width, {"mermaid"}); }

Chunk text_chunk(std::string text) { return {Chunk::Kind::Text, std::move(text), {}, {}}; }

std::vector<Chunk> append(std::vector<Chunk> a, const std::vector<Chunk>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Stream, ParagraphSettlesAtBlankLine)
{
    StreamRenderer r = plain_stream();
    EXPECT_TRUE(r.push("Hello").empty());
    EXPECT_EQ(r.pending(), "Hello");
    EXPECT_EQ(r.push(" world\n\n"), std::vector<Chunk>{text_chunk("Hello world\n\n")});
    EXPECT_EQ(r.pending(), "");

    EXPECT_TRUE(r.push("# Head\ntext\n").empty());
    EXPECT_EQ(r.push("\n"), std::vector<Chunk>{text_chunk("Head\n" + test::repeated("─", 60) + "\n\ntext\n\n")});

    const std::vector<Chunk> two = r.push("a\n\nb\n\n");
    EXPECT_EQ(two, (std::vector<Chunk>{text_chunk("a\n\n"), text_chunk("b\n\n")}));
}

TEST(Stream, FencesSettleWhenClosed)
{
    StreamRenderer r = plain_stream(12);
    EXPECT_TRUE(r.push("```\n").empty());
    EXPECT_TRUE(r.push("code\n").empty());
    // The closing line counts once it has ended (or at the finish).
    EXPECT_TRUE(r.push("```").empty());
    const std::vector<Chunk> closed = r.push("\n");
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].text, "╭──────────╮\n│ code     │\n╰──────────╯\n\n");

    EXPECT_TRUE(r.push("````\na\n```\n").empty());
    EXPECT_EQ(r.push("`````\n").size(), 1u);

    // A fence right after paragraph lines settles the paragraph.
    const std::vector<Chunk> para = r.push("para\n```\nx\n");
    EXPECT_EQ(para, std::vector<Chunk>{text_chunk("para\n\n")});
    // At the finish an unclosed fence is a code block of the rest.
    const std::vector<Chunk> rest = r.finish();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_NE(rest[0].text.find("│ x"), std::string::npos);
    EXPECT_EQ(r.pending(), "");
}

TEST(Stream, HtmlElementsSettleWhenClosed)
{
    StreamRenderer r = plain_stream();
    EXPECT_TRUE(r.push("<details>\n<summary>S</summary>\n\nbody\n").empty());
    EXPECT_EQ(r.push("</details>\n"), std::vector<Chunk>{text_chunk("▸ S\n  body\n\n")});
    // Never closed: at the finish it is settled piece by piece.
    EXPECT_TRUE(r.push("<div>\nfirst\n\nsecond\n").empty());
    EXPECT_EQ(r.finish().size(), 2u);
}

TEST(Stream, IndentationSplitAcrossPiecesIsKept)
{
    const std::string whole = "- item\n\n    code\n\n";
    StreamRenderer once = plain_stream();
    const std::vector<Chunk> expected = append(once.push(whole), once.finish());

    StreamRenderer split = plain_stream();
    std::vector<Chunk> got = split.push("- item\n\n    ");
    EXPECT_EQ(split.pending(), "    ");
    got = append(got, split.push("code\n\n"));
    got = append(got, split.finish());
    EXPECT_EQ(got, expected);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[1].text.find("│ code"), std::string::npos);  // still indented code
}

TEST(Stream, DiagramsComeOutRaw)
{
    StreamRenderer r = plain_stream();
    EXPECT_EQ(r.push("```Mermaid\nA-->B\nB-->C\n```\n"),
              (std::vector<Chunk>{{Chunk::Kind::Diagram, "A-->B\nB-->C", {}, {}}}));
    // A longer fence is closed only by as long a run, also for diagrams.
    EXPECT_EQ(r.push("````mermaid\nA\n```\nB\n````\n"),
              (std::vector<Chunk>{{Chunk::Kind::Diagram, "A\n```\nB", {}, {}}}));
    const std::vector<Chunk> sh = r.push("```sh\nls\n```\n");
    ASSERT_EQ(sh.size(), 1u);
    EXPECT_EQ(sh[0].kind, Chunk::Kind::Text);
    EXPECT_NE(sh[0].text.find("╭ sh "), std::string::npos);
}

TEST(Stream, ImageBlocksBecomeImageChunks)
{
    StreamRenderer r = plain_stream();
    EXPECT_EQ(r.push("![logo](a.png)\n\n"),
              (std::vector<Chunk>{{Chunk::Kind::Image, "▣ logo (a.png)\n", "a.png", "logo"}}));
    EXPECT_EQ(r.push("see ![logo](a.png)\n\n")[0].kind, Chunk::Kind::Text);
    const std::vector<Chunk> centred = r.push("<p align=center><img src=c.png alt=C></p>\n\n");
    ASSERT_EQ(centred.size(), 1u);
    EXPECT_EQ(centred[0].kind, Chunk::Kind::Image);
    EXPECT_EQ(centred[0].url, "c.png");

    const std::vector<Chunk> mixed = r.push("![a](1.png)\n# Head\n![b](2.png)\n\n");
    ASSERT_EQ(mixed.size(), 3u);
    EXPECT_EQ(mixed[0].url, "1.png");
    EXPECT_EQ(mixed[1].kind, Chunk::Kind::Text);
    EXPECT_EQ(mixed[2].url, "2.png");
}

TEST(Stream, DefinitionsApplyFromTheirPieceOn)
{
    StreamRenderer r = plain_stream();
    EXPECT_EQ(r.push("[x] early\n\n"), std::vector<Chunk>{text_chunk("[x] early\n\n")});
    EXPECT_EQ(r.push("[x]: /u\n\n[x] later\n\n"), std::vector<Chunk>{text_chunk("x (/u) later\n\n")});

    StreamRenderer seeded = plain_stream();
    parse::Defs defs;
    defs.links["s"] = {"/s", ""};
    seeded.seed(defs);
    EXPECT_EQ(seeded.push("[s]\n\n"), std::vector<Chunk>{text_chunk("s (/s)\n\n")});
}

TEST(Stream, PendingWidthAndDiscard)
{
    StreamRenderer r = plain_stream(2);
    EXPECT_EQ(r.width(), 4u);
    r.set_width(1);
    EXPECT_EQ(r.width(), 4u);
    r.set_width(30);
    EXPECT_EQ(r.width(), 30u);
    EXPECT_TRUE(r.push("\n\nfoo").empty());
    EXPECT_EQ(r.pending(), "foo");
    r.discard_pending();
    EXPECT_EQ(r.pending(), "");
    EXPECT_TRUE(r.finish().empty());
}

// A renderer copied or moved in the middle of a stream holds the same
// pending text, its own: each goes on as the original would.
TEST(Stream, CopiedOrMovedMidStreamGoesOnAlike)
{
    StreamRenderer r = plain_stream();
    EXPECT_TRUE(r.push("Hello").empty());
    EXPECT_TRUE(r.push(" wor").empty());
    StreamRenderer copy = r;
    StreamRenderer assigned = plain_stream();
    EXPECT_TRUE(assigned.push("other text").empty());
    assigned = copy;
    EXPECT_TRUE(copy.push("ld, copy").empty());
    EXPECT_EQ(r.pending(), "Hello wor");
    EXPECT_EQ(copy.push("\n\n"), std::vector<Chunk>{text_chunk("Hello world, copy\n\n")});

    StreamRenderer moved = std::move(r);
    EXPECT_EQ(moved.push("ld\n\n"), std::vector<Chunk>{text_chunk("Hello world\n\n")});
    EXPECT_EQ(assigned.pending(), "Hello wor");
    StreamRenderer move_assigned = plain_stream();
    move_assigned = std::move(assigned);
    EXPECT_EQ(append(move_assigned.push("m"), move_assigned.finish()),
              std::vector<Chunk>{text_chunk("Hello worm\n\n")});
}

// The pending text takes a short piece inline only when it holds no line
// feed and fits in the room left; otherwise it takes nothing, and push goes
// the long way. Line feeds sit at every place of every length; the other
// bytes are those a word-wide search could take for one (0x0A with its high
// bit set, its neighbours, UTF-8).
TEST(StreamPending, ShortAppendTakesExactlyThePiecesWithoutLineFeeds)
{
    const std::string filler = std::string("ab\x8a\x0b\x09\xc3\xa9\x8a\x8b\x89\x7f\xff\x01") + '\0' + "z";
    for (size_t n = 0; n <= 18; ++n) {
        for (size_t lf = 0; lf <= n; ++lf) {  // lf == n: none
            std::string piece;
            for (size_t i = 0; i < n; ++i)
                piece += filler[i % filler.size()];
            if (lf < n)
                piece[lf] = '\n';
            stream::PendingText text;
            text.append(std::string(100, 'p'));
            text.append("front");
            const std::string before(text.view());
            const bool took = text.append_short_without_lf(piece);
            EXPECT_EQ(took, n >= 1 && n <= 16 && lf == n) << "length " << n << ", line feed at " << lf;
            EXPECT_EQ(text.view(), took ? before + piece : before) << "length " << n << ", line feed at " << lf;
        }
    }
    // No room: the text is left as it is, and a plain append grows it.
    stream::PendingText empty;
    EXPECT_FALSE(empty.append_short_without_lf("abcd"));
    EXPECT_EQ(empty.view(), "");
    std::string all;
    for (int i = 0; i < 5000; ++i) {
        const std::string piece = std::to_string(i) + "-";
        if (!empty.append_short_without_lf(piece))
            empty.append(piece);
        all += piece;
    }
    EXPECT_EQ(empty.view(), all);
    empty.erase_front(3);
    EXPECT_EQ(empty.view(), all.substr(3));
    empty.clear();
    EXPECT_EQ(empty.view(), "");
}

// md_bench's streamed inputs, a long fence and a long one-line paragraph,
// in its 4-byte pieces give the chunks of one push; the paragraph settles
// nothing before the end, and all of it is pending.
TEST(StreamProperty, BenchInputsInFourBytePiecesGiveTheChunksOfOnePush)
{
    std::string fence = "```python\n";
    for (int i = 0; i < 5000; ++i)
        fence += "    value_" + std::to_string(i) + " = compute(" + std::to_string(i) + ")  # step\n";
    fence += "```\n";
    std::string paragraph;
    while (paragraph.size() < 100 * 1024)
        paragraph += "word ";
    for (const std::string* input : {&fence, &paragraph}) {
        StreamRenderer once(test::colour_style(), 80, {"mermaid"});
        const std::vector<Chunk> whole = append(once.push(*input), once.finish());
        ASSERT_FALSE(whole.empty());
        StreamRenderer parts(test::colour_style(), 80, {"mermaid"});
        std::vector<Chunk> got;
        for (size_t at = 0; at < input->size(); at += 4) {
            got = append(std::move(got), parts.push(std::string_view(*input).substr(at, 4)));
            if (input == &paragraph)
                ASSERT_TRUE(got.empty()) << "at " << at;
        }
        if (input == &paragraph)
            EXPECT_EQ(parts.pending(), paragraph);
        got = append(std::move(got), parts.finish());
        // Chunk by chunk: a whole fence printed would bury the message.
        ASSERT_EQ(got.size(), whole.size()) << input->substr(0, 20);
        for (size_t i = 0; i < whole.size(); ++i)
            ASSERT_TRUE(got[i] == whole[i]) << input->substr(0, 20) << ", chunk " << i;
    }
}

std::vector<Chunk> stream_in_pieces(const std::string& text, const std::vector<size_t>& cuts)
{
    StreamRenderer r(render::Style{}, 40, {"mermaid"});
    std::vector<Chunk> out;
    size_t from = 0;
    for (size_t cut : cuts) {
        out = append(out, r.push(text.substr(from, cut - from)));
        from = cut;
    }
    out = append(out, r.push(text.substr(from)));
    return append(out, r.finish());
}

std::vector<size_t> every(size_t step, size_t size)
{
    std::vector<size_t> cuts;
    for (size_t at = step; at < size; at += step)
        cuts.push_back(at);
    return cuts;
}

// Wherever a recorded answer is cut, the chunks are those of one push.
TEST(StreamProperty, ChunksDoNotDependOnTheCuts)
{
    std::mt19937 rng(61);
    for (const auto& file : test::load_corpus()) {
        const std::string& text = file.text;
        const std::vector<Chunk> whole = stream_in_pieces(text, {});
        ASSERT_FALSE(whole.empty()) << file.name;
        for (size_t cut = 1; cut < text.size(); ++cut)
            ASSERT_EQ(stream_in_pieces(text, {cut}), whole) << file.name << " cut at " << cut;
        EXPECT_EQ(stream_in_pieces(text, every(1, text.size())), whole) << file.name << " in bytes";
        EXPECT_EQ(stream_in_pieces(text, every(7, text.size())), whole) << file.name << " in 7-byte pieces";
        for (int round = 0; round < 20; ++round) {
            std::vector<size_t> cuts;
            for (size_t at = 0;;) {
                at += 1 + rng() % 16;
                if (at >= text.size())
                    break;
                cuts.push_back(at);
            }
            EXPECT_EQ(stream_in_pieces(text, cuts), whole) << file.name << " round " << round;
        }
        // Diagrams come out whole, as one chunk holding every source line.
        if (text.find("```mermaid") != std::string::npos) {
            size_t diagrams = 0;
            for (const Chunk& c : whole) {
                if (c.kind != Chunk::Kind::Diagram)
                    continue;
                ++diagrams;
                EXPECT_EQ(c.text, "graph TD\n    A[Start] --> B{Works?}\n    B -->|yes| C[Ship]");
            }
            EXPECT_EQ(diagrams, 1u) << file.name;
        }
    }
}

}  // namespace

namespace {

// A push that settles many pieces gives the chunks of the same text pushed
// in small parts, definitions that come midway included (a label is known
// from its piece on, and a repeated definition changes nothing).
TEST(StreamProperty, LargePushGivesTheChunksOfSmallOnes)
{
    std::string all;
    for (const auto& file : test::load_corpus())
        all += file.text + "\n\n";
    std::string text;
    for (int copy = 0; text.size() < 600'000; ++copy) {
        text += all;
        text += "See [later] and [x][later].\n\n";
        if (copy == 20)
            text += "[later]: /from-here \"From here\"\n\n";
        if (copy == 40)
            text += "[later]: /moved\n\n";
        if (copy % 10 == 5)
            text += "[later]: /moved\n\n";  // repeats the one in force only once /moved is
    }
    std::vector<Chunk> small;
    StreamRenderer parts(test::colour_style(), 80, {"mermaid"});
    for (size_t at = 0; at < text.size(); at += 900)
        small = append(std::move(small), parts.push(std::string_view(text).substr(at, 900)));
    small = append(std::move(small), parts.finish());

    StreamRenderer once(test::colour_style(), 80, {"mermaid"});
    const std::vector<Chunk> large = append(once.push(text), once.finish());
    ASSERT_EQ(large.size(), small.size());
    for (size_t i = 0; i < large.size(); ++i)
        ASSERT_TRUE(large[i] == small[i]) << "chunk " << i;
    // The definitions took effect where they came.
    const auto shows = [&](std::string_view what) {
        return std::count_if(large.begin(), large.end(),
                             [&](const Chunk& c) { return c.text.find(what) != std::string::npos; });
    };
    EXPECT_GT(shows("/from-here"), 0);
    EXPECT_GT(shows("/moved"), 0);
}

// The text md_bench streams (the corpus joined by blank lines and repeated),
// large enough that one push renders on several threads, gives the chunks
// of one push however it is cut: in 7-byte pieces, and in the bench's
// thousand and ten thousand pieces.
TEST(StreamProperty, BenchTextInPiecesGivesTheChunksOfOnePush)
{
    std::string one;
    for (const auto& file : test::load_corpus())
        one += file.text + "\n\n";
    std::string text;
    while (text.size() < 300 * 1024)
        text += one;
    StreamRenderer once(test::colour_style(), 80, {"mermaid"});
    const std::vector<Chunk> whole = append(once.push(text), once.finish());
    ASSERT_GT(whole.size(), 1000u);

    for (const size_t step : {size_t{7}, text.size() / 1000 + 1, text.size() / 10000 + 1}) {
        StreamRenderer parts(test::colour_style(), 80, {"mermaid"});
        std::vector<Chunk> got;
        for (size_t at = 0; at < text.size(); at += step)
            got = append(std::move(got), parts.push(std::string_view(text).substr(at, step)));
        got = append(std::move(got), parts.finish());
        ASSERT_EQ(got.size(), whole.size()) << "pieces of " << step;
        for (size_t i = 0; i < whole.size(); ++i)
            ASSERT_TRUE(got[i] == whole[i]) << "pieces of " << step << ", chunk " << i;
    }
}

}  // namespace
