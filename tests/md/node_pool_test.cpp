// The node pool: a tree's storage stays valid wherever the tree goes and
// whenever its pieces are freed.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "md/ast/tree.hpp"
#include "md/parse/block.hpp"
#include "tree_printer.hpp"

using namespace pelunox::md;

namespace {

std::string pool_document(int paragraphs)
{
    std::string text;
    for (int i = 0; i < paragraphs; ++i)
        text += "Paragraph " + std::to_string(i) + " with *some* text long enough to leave the string's own room.\n\n";
    return text;
}

TEST(NodePool, TreesOutliveTheThreadThatParsedThem)
{
    // A small tree and one whose list of blocks is larger than a chunk's
    // share, parsed on a thread that ends before they are read and freed.
    const std::vector<std::string> texts = {pool_document(3), pool_document(2000),
                                            "- a\n  - b\n\n> quote\n\n| x |\n|---|\n| y |\n"};
    std::vector<ast::Blocks> trees;
    std::thread([&] {
        for (const std::string& text : texts)
            trees.push_back(parse::parse(text));
    }).join();
    for (size_t i = 0; i < texts.size(); ++i) {
        // Freed in between: the parse on this thread cuts fresh storage.
        const ast::Blocks here = parse::parse(texts[i]);
        EXPECT_EQ(pelunox::md::test::print_blocks(trees[i]), pelunox::md::test::print_blocks(here)) << i;
    }
    trees.erase(trees.begin() + 1);
    EXPECT_EQ(pelunox::md::test::print_blocks(trees[0]), pelunox::md::test::print_blocks(parse::parse(texts[0])));
    EXPECT_EQ(pelunox::md::test::print_blocks(trees[1]), pelunox::md::test::print_blocks(parse::parse(texts[2])));
}

TEST(NodePool, LargeTreesFromHugePagesOutliveTheirThreadAndEachOther)
{
    // Past a few MiB a tree's storage comes from huge-page slabs, and its
    // block list alone is larger than 2 MiB: two such trees are parsed on
    // threads that end with a slab partly cut, then read and freed here,
    // the first made before the second and freed after it.
    const std::string big = pool_document(30000);
    const std::string other = pool_document(20000) + "- a\n  - b\n\n| x |\n|---|\n| y |\n";
    ast::Blocks first, second;
    std::thread([&] { first = parse::parse(big); }).join();
    std::thread([&] { second = parse::parse(other); }).join();
    const std::string expect_first = pelunox::md::test::print_blocks(parse::parse(big));
    EXPECT_EQ(pelunox::md::test::print_blocks(second), pelunox::md::test::print_blocks(parse::parse(other)));
    second = {};
    EXPECT_EQ(pelunox::md::test::print_blocks(first), expect_first);
    // Freed on yet another thread while this one cuts fresh storage.
    std::thread drop([tree = std::move(first)]() mutable { tree = {}; });
    const ast::Blocks again = parse::parse(big);
    drop.join();
    EXPECT_EQ(pelunox::md::test::print_blocks(again), expect_first);
}

TEST(NodePool, PiecesFreedInAnyOrderLeaveTheOthersIntact)
{
    // Lists that grow and shrink, with text of every size, across many chunks.
    ast::List<ast::Text> texts;
    for (int i = 0; i < 20000; ++i)
        texts.emplace_back(std::string(static_cast<size_t>(i % 97), static_cast<char>('a' + i % 26)));
    for (size_t i = texts.size(); i-- > 0;)
        if (i % 3 == 1)
            texts.erase(texts.begin() + static_cast<std::ptrdiff_t>(i));
    ast::List<ast::Text> moved = std::move(texts);
    moved.shrink_to_fit();
    size_t k = 0;
    for (int i = 0; i < 20000; ++i) {
        if (i % 3 == 1)
            continue;
        ASSERT_LT(k, moved.size());
        EXPECT_EQ(moved[k], ast::Text(static_cast<size_t>(i % 97), static_cast<char>('a' + i % 26))) << i;
        ++k;
    }
    EXPECT_EQ(k, moved.size());
    std::thread([list = std::move(moved)]() mutable { list.clear(); }).join();
}

}  // namespace
