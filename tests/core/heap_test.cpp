// Freed memory is reported and handed back only past the slack asked for;
// a growth asked ahead is taken at once and flagged for huge pages, unless
// the process prefers small ones.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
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

namespace {

// Calls `each(start, end, line)` with every line /proc/self/smaps tells of
// the heap, or of the mapping holding `at`, and that mapping's bounds.
template <typename Each>
void heap_smaps(uintptr_t at, Each each)
{
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool in_heap = false;
    uintptr_t start = 0, end = 0;
    while (std::getline(smaps, line)) {
        const std::string range = line.substr(0, line.find(' '));
        if (range.find('-') != std::string::npos && range.find_first_not_of("0123456789abcdef-") == std::string::npos) {
            start = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
            end = std::stoull(line.substr(line.find('-') + 1, line.find(' ') - line.find('-') - 1), nullptr, 16);
            in_heap = at ? start <= at && at < end : line.ends_with("[heap]");
        } else if (in_heap) {
            each(start, end, line);
        }
    }
}

// The bytes of those mappings that the kernel is asked to back by huge pages.
size_t flagged_huge(uintptr_t at = 0)
{
    size_t flagged = 0;
    heap_smaps(at, [&](uintptr_t start, uintptr_t end, const std::string& line) {
        if (line.starts_with("VmFlags:") && line.find(" hg") != std::string::npos)
            flagged += end - start;
    });
    return flagged;
}

// The resident bytes of the heap.
size_t heap_resident()
{
    size_t resident = 0;
    heap_smaps(0, [&](uintptr_t, uintptr_t, const std::string& line) {
        if (line.starts_with("Rss:"))
            resident += std::stoull(line.substr(4)) << 10;
    });
    return resident;
}

// Runs `body` in a child process of its own, whose heap it changes for good,
// and puts the numbers it returns in `report`; a child that ends otherwise
// (with _exit of a code of its own, say) fails the test.
template <size_t N, typename Body>
void in_child(Body body, std::array<size_t, N>& report)
{
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        const std::array<size_t, N> out = body();
        [[maybe_unused]] auto written = ::write(pipe_fds[1], out.data(), sizeof out);
        _exit(0);
    }
    ::close(pipe_fds[1]);
    const ssize_t got = ::read(pipe_fds[0], report.data(), sizeof report);
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(got, ssize_t(sizeof report));
}

size_t address_space_in_use()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmSize:"))
            return std::stoull(line.substr(7)) << 10;
    return 0;
}

}  // namespace

// The growth is taken at once and flagged, bounded by a 64th of the address
// space the process may take, and only once; too small a bound takes none;
// a process that prefers small pages has it taken and flagged for none.
// Each case runs in a child of its own: the heap it changes is that
// process's for good.
TEST(Heap, GrowthAheadIsFlaggedForHugePagesWithinTheAddressSpaceBound)
{
    if (pelunox::test::kSanitizedHeap)
        GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's heap";
    if (::access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) != 0)
        GTEST_SKIP() << "this system has no transparent huge pages";
    constexpr size_t MiB = size_t(1) << 20;
    struct Case {
        const char* name;
        size_t ahead;
        size_t room;     // address space past what is in use; 0: no bound
        bool below_use;  // the bound under what the process holds already
        bool small_pages;  // the process prefers small pages
    };
    const Case cases[] = {
        {"no bound", 8 * MiB, 0, false, false},
        {"a 64th of the bound", 64 * MiB, 512 * MiB, false, false},
        {"a bound too small to take a huge page", 8 * MiB, 0, true, false},
        {"small pages preferred", 8 * MiB, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<size_t, 4> report{};
        in_child(
            [&] {
                size_t expected = c.ahead;
                rlimit old{};
                if (::getrlimit(RLIMIT_AS, &old) != 0)
                    _exit(2);
                if (c.room || c.below_use) {
                    // Only the soft bound, put back before the heap is read.
                    const rlim_t bound = c.below_use ? 100 * MiB : address_space_in_use() + c.room;
                    const rlimit limit{bound, old.rlim_max};
                    if (::setrlimit(RLIMIT_AS, &limit) != 0)
                        _exit(3);
                    expected = std::min<size_t>(c.ahead, bound / 64);
                    if (expected < kHugePage)
                        expected = 0;
                }
                if (c.small_pages)
                    prefer_small_pages();
                const uintptr_t before = reinterpret_cast<uintptr_t>(::sbrk(0));
                grow_heap_ahead(c.ahead);
                const uintptr_t after = reinterpret_cast<uintptr_t>(::sbrk(0));
                grow_heap_ahead(c.ahead);  // once a process
                const uintptr_t again = reinterpret_cast<uintptr_t>(::sbrk(0));
                if (::setrlimit(RLIMIT_AS, &old) != 0)
                    _exit(4);
                return std::array<size_t, 4>{expected, after - before, flagged_huge(), again - after};
            },
            report);
        if (HasFatalFailure())
            return;
        const auto [expected, grown, flagged, grown_again] = report;
        EXPECT_EQ(grown_again, 0u);
        if (expected == 0) {
            EXPECT_EQ(grown, 0u);
            EXPECT_EQ(flagged, 0u);
            continue;
        }
        EXPECT_GE(grown, expected);
        EXPECT_LE(grown, expected + MiB);
        if (c.small_pages) {
            EXPECT_EQ(flagged, 0u);
            continue;
        }
        EXPECT_GE(flagged, expected - kHugePage);
        EXPECT_LE(flagged, expected + kHugePage + MiB);
    }
}

// A block mapped for huge pages lies at a huge-page boundary either way, and
// is flagged for them only while the process still wants them.
TEST(Heap, HugePageMappingIsFlaggedOnlyWhileHugePagesAreWanted)
{
    if (::access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) != 0)
        GTEST_SKIP() << "this system has no transparent huge pages";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failed = 0;
        for (const bool small : {false, true}) {
            if (small)
                prefer_small_pages();
            void* block = map_huge_pages(2 * kHugePage);
            const auto at = reinterpret_cast<uintptr_t>(block);
            if (!block || at % kHugePage != 0 || huge_pages_wanted() == small)
                failed |= 1 << (2 * small);
            // A neighbouring mapping may merge with it and flag more: only
            // whether the block's own bytes are flagged is told.
            if ((flagged_huge(at) >= 2 * kHugePage) == small)
                failed |= 2 << (2 * small);
            ::munmap(block, 2 * kHugePage);
        }
        _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bit 0/1: wanted, mapping/flag wrong; bit 2/3: small preferred, mapping/flag";
}

// What a process that grew its heap ahead in small pages asks to map ahead
// becomes resident at once, up to the end of that growth; where the growth
// asked for huge pages, nothing is mapped ahead.
TEST(Heap, MappingAheadFillsOnlyTheGrowthInSmallPages)
{
    if (pelunox::test::kSanitizedHeap)
        GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's heap";
    constexpr size_t MiB = size_t(1) << 20;
    struct Case {
        const char* name;
        bool small_pages;
        size_t asked;
        size_t least;  // resident from the heap's free top on, after the call
        size_t most;   // the growth of the heap's resident set
    };
    const Case cases[] = {
        {"small pages, within the growth", true, 4 * MiB, 4 * MiB - 8192, 4 * MiB + 64 * 1024},
        {"small pages, past the growth", true, 64 * MiB, 7 * MiB, 8 * MiB + MiB},
        {"huge pages", false, 4 * MiB, 0, 64 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<size_t, 3> report{};
        in_child(
            [&] {
                if (c.small_pages)
                    prefer_small_pages();
                grow_heap_ahead(8 * MiB);
                // Some of the free top may be resident already, as the
                // heap the child was forked with left it: what counts is
                // what lies resident from the top's start on after the call.
                constexpr uintptr_t kPage = 4096;
                const auto end = reinterpret_cast<uintptr_t>(::sbrk(0));
                const uintptr_t from = (end - mallinfo2().keepcost + kPage - 1) & ~(kPage - 1);
                const size_t before = heap_resident();
                map_heap_ahead(c.asked);
                const size_t after = heap_resident();
                const uintptr_t to = std::min(end, from + c.asked) & ~(kPage - 1);
                std::vector<unsigned char> pages(to > from ? (to - from) / kPage : 0);
                if (!pages.empty() && ::mincore(reinterpret_cast<void*>(from), to - from, pages.data()) != 0)
                    _exit(2);
                const auto resident = static_cast<size_t>(
                    std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return p & 1; }));
                return std::array<size_t, 3>{before, after, resident * kPage};
            },
            report);
        if (HasFatalFailure())
            return;
        const auto [before, after, resident] = report;
        ASSERT_GE(after, before);
        EXPECT_GE(resident, c.least);
        EXPECT_LE(after - before, c.most);
    }
}
