// The kept heap: what a KeptAllocations marks comes from it and goes back to
// it from any thread, whole and apart from every other block, and a slab
// whose blocks are all gone hands its pages back to the system.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/kept_heap.hpp"
#include "support/sanitized.hpp"

using namespace pelunox;

namespace {

// Whether the page of the address is resident now.
bool resident(const void* at)
{
    const long page = ::sysconf(_SC_PAGESIZE);
    auto* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(at) & ~std::uintptr_t(page - 1));
    unsigned char in = 0;
    EXPECT_EQ(::mincore(start, static_cast<size_t>(page), &in), 0);
    return (in & 1) != 0;
}

#define SKIP_IF_SANITIZED()                                                                                            \
    if (pelunox::test::kSanitizedHeap)                                                                                 \
    GTEST_SKIP() << "the sanitizer's runtime stands in for new and delete"

}  // namespace

TEST(KeptHeap, MarkedBlocksUpToTheLimitComeFromIt)
{
    SKIP_IF_SANITIZED();
    struct Case {
        size_t size;
        bool marked;
        bool kept;
    };
    const Case cases[] = {
        {0, true, true},
        {1, true, true},
        {16, true, true},
        {17, true, true},
        {500, true, true},
        {kKeptBlockMax, true, true},
        {kKeptBlockMax + 1, true, false},
        {8192, true, false},
        {1, false, false},
        {500, false, false},
    };
    for (const auto& c : cases) {
        char* block;
        if (c.marked) {
            KeptAllocations kept;
            block = new char[c.size];
        } else {
            block = new char[c.size];
        }
        EXPECT_EQ(in_kept_heap(block), c.kept) << c.size << (c.marked ? " marked" : " unmarked");
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u) << c.size;
        std::memset(block, 0x5a, c.size);
        delete[] block;
    }
    // Nested marks, and none once the outer one ends.
    std::unique_ptr<int> inner, after;
    {
        KeptAllocations outer;
        {
            KeptAllocations again;
            inner = std::make_unique<int>(1);
        }
        after = std::make_unique<int>(2);
    }
    auto unmarked = std::make_unique<int>(3);
    EXPECT_TRUE(in_kept_heap(inner.get()));
    EXPECT_TRUE(in_kept_heap(after.get()));
    EXPECT_FALSE(in_kept_heap(unmarked.get()));
    // A block aligned past what `new` promises never comes from it.
    struct alignas(64) Wide {
        char bytes[64];
    };
    std::unique_ptr<Wide> wide;
    {
        KeptAllocations kept;
        wide = std::make_unique<Wide>();
    }
    EXPECT_FALSE(in_kept_heap(wide.get()));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide.get()) % 64, 0u);
}

TEST(KeptHeap, BlocksStayWholeAndApartWhileOthersComeAndGo)
{
    SKIP_IF_SANITIZED();
    // Blocks of many sizes, every third given back and taken again: each
    // keeps the bytes written into it, so no two ever overlap.
    std::vector<std::pair<std::unique_ptr<char[]>, size_t>> blocks;
    auto fill = [](char* b, size_t n, size_t i) {
        for (size_t k = 0; k < n; ++k)
            b[k] = static_cast<char>(i * 31 + k);
    };
    auto take = [&](size_t i) {
        const size_t n = 1 + (i * 37) % kKeptBlockMax;
        KeptAllocations kept;
        auto b = std::make_unique<char[]>(n);
        fill(b.get(), n, i);
        return std::make_pair(std::move(b), n);
    };
    for (size_t i = 0; i < 6000; ++i)
        blocks.push_back(take(i));
    for (size_t i = 0; i < blocks.size(); i += 3)
        blocks[i].first.reset();
    for (size_t i = 0; i < blocks.size(); i += 3)
        blocks[i] = take(i);
    for (size_t i = 0; i < blocks.size(); ++i) {
        ASSERT_TRUE(in_kept_heap(blocks[i].first.get()));
        for (size_t k = 0; k < blocks[i].second; ++k)
            ASSERT_EQ(blocks[i].first[k], static_cast<char>(i * 31 + k)) << i << " at " << k;
    }
}

TEST(KeptHeap, RecordsGoBackFromAnyThreadAndGrowOutsideIt)
{
    SKIP_IF_SANITIZED();
    const size_t before = kept_heap_figures().blocks;
    // Records made in several threads at once, given back by others.
    std::vector<std::map<std::string, std::string>> maps(4);
    {
        std::vector<std::thread> makers;
        for (size_t t = 0; t < maps.size(); ++t)
            makers.emplace_back([&, t] {
                for (int i = 0; i < 2000; ++i) {
                    KeptAllocations kept;
                    maps[t].emplace("session-" + std::to_string(t) + "-" + std::string(30, 'k') + std::to_string(i),
                                    std::string(100, static_cast<char>('a' + t)));
                }
            });
        for (auto& m : makers)
            m.join();
    }
    EXPECT_GE(kept_heap_figures().blocks, before + 4 * 2000 * 3);
    for (size_t t = 0; t < maps.size(); ++t) {
        ASSERT_EQ(maps[t].size(), 2000u);
        for (const auto& [key, value] : maps[t]) {
            ASSERT_TRUE(in_kept_heap(key.data()));
            ASSERT_EQ(value, std::string(100, static_cast<char>('a' + t)));
        }
    }
    // A record's text that grows unmarked moves to glibc's heap, and its
    // block goes back.
    std::string title;
    {
        KeptAllocations kept;
        title.assign(40, 't');
    }
    ASSERT_TRUE(in_kept_heap(title.data()));
    const size_t with_title = kept_heap_figures().blocks;
    title.append(200, 'u');
    EXPECT_FALSE(in_kept_heap(title.data()));
    EXPECT_EQ(kept_heap_figures().blocks, with_title - 1);
    EXPECT_EQ(title, std::string(40, 't') + std::string(200, 'u'));
    {
        std::vector<std::thread> freers;
        for (auto& m : maps)
            freers.emplace_back([&m] { m.clear(); });
        for (auto& f : freers)
            f.join();
    }
    EXPECT_EQ(kept_heap_figures().blocks, before);
}

TEST(KeptHeap, AnEmptiedSlabHandsItsPagesBack)
{
    SKIP_IF_SANITIZED();
    // Enough blocks of one size for several slabs: once all are given back,
    // every slab but the size's last one is resident no more, and that one
    // keeps its first page alone.
    constexpr size_t kSize = 200;
    std::vector<char*> blocks;
    for (int i = 0; i < 2000; ++i) {
        KeptAllocations kept;
        blocks.push_back(new char[kSize]);
        std::memset(blocks.back(), 1, kSize);
    }
    const KeptHeapFigures full = kept_heap_figures();
    EXPECT_GE(full.pages_taken, 2000 * kSize / 4096);
    for (char* b : blocks)
        ASSERT_TRUE(resident(b));
    for (char* b : blocks)
        delete[] b;
    const KeptHeapFigures emptied = kept_heap_figures();
    EXPECT_LE(emptied.pages_taken + 2000 * kSize / 4096 - 8, full.pages_taken);
    size_t still = 0;
    for (char* b : blocks)
        still += resident(b);
    // The last slab's first page: at most 4096 / 200 blocks.
    EXPECT_LE(still, 4096 / kSize);
    // Taken again, they are whole blocks as before.
    for (int i = 0; i < 2000; ++i) {
        KeptAllocations kept;
        blocks[i] = new char[kSize];
        std::memset(blocks[i], 2, kSize);
    }
    for (char* b : blocks) {
        ASSERT_TRUE(in_kept_heap(b));
        ASSERT_EQ(b[kSize - 1], 2);
        delete[] b;
    }
}
