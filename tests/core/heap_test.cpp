// Freed memory is reported and handed back only past the slack asked for.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/heap.hpp"
#include "support/sanitized.hpp"

using namespace pelunox;

TEST(Heap, TrimReportsWhatLiesFree)
{
    if (pelunox::test::kSanitizedHeap)
        GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's heap";
    // Many small blocks, every other one freed: holes inside the heap that
    // trimming only the top would not give back.
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 40000; ++i)
        blocks.push_back(std::make_unique<char[]>(400));
    for (size_t i = 0; i < blocks.size(); i += 2)
        blocks[i].reset();
    const size_t free_before = trim_freed_memory(SIZE_MAX);  // only looks
    EXPECT_GE(free_before, 20000u * 400u);
    trim_freed_memory(0);
    // The holes stay usable after a trim.
    for (size_t i = 0; i < blocks.size(); i += 2)
        blocks[i] = std::make_unique<char[]>(400);
    blocks.clear();
    SUCCEED();
}
