// read_document on the converter at the tool level: the cache entry's stamp
// (an edit that kept the modification time still misses), its byte bound,
// the converter's errors with the fall-back hint, and the tool's interrupt
// flag reaching the conversion.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "support/temp_dir.hpp"
#include "tools/doc_cache.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {
namespace {

const std::filesystem::path kConverterFixtures = DEDEVI_FIXTURES_DIR;
constexpr std::string_view kHint = " (fall back to read_file / run_bash if it is plain text)";

struct ReadDocument : ::testing::Test {
    test::TempDir dir;
    Tools t = Tools::make({dir.path(), std::nullopt}, nullptr, "s", "m");
};

TEST_F(ReadDocument, EditedFilesAreConvertedAgain)
{
    const auto path = dir.path() / "note.rtf";
    test::write_text(path, "{\\rtf1 first version\\par}");
    EXPECT_EQ(t.read_document("note.rtf", 0, 0, false), "1: first version\n\n(End of file - total 1 lines)");
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    // Same length, modification time put back.
    test::write_text(path, "{\\rtf1 other version\\par}");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(t.read_document("note.rtf", 0, 0, false), "1: other version\n\n(End of file - total 1 lines)");
}

TEST_F(ReadDocument, ConverterErrorsCarryTheHint)
{
    // sample.doc with its FIB's fEncrypted bit set.
    std::string doc = test::read_text(kConverterFixtures / "sample.doc");
    for (size_t at = 0; at + 12 <= doc.size(); at += 512)
        if (doc.compare(at, 2, "\xEC\xA5") == 0)
            doc[at + 11] = char(doc[at + 11] | 0x01);
    test::write_text(dir.path() / "locked.doc", doc);
    EXPECT_EQ(t.read_document("locked.doc", 0, 0, false),
              "Error converting document " + (dir.path() / "locked.doc").string() + ": document is encrypted" +
                  std::string(kHint));
    test::write_text(dir.path() / "bad.rtf", "{\\rtx");
    EXPECT_EQ(t.read_document("bad.rtf", 0, 0, false),
              "Error converting document " + (dir.path() / "bad.rtf").string() +
                  ": malformed document: not an RTF file" + std::string(kHint));
}

TEST_F(ReadDocument, TheInterruptFlagCancelsTheConversion)
{
    std::string big = "{\\rtf1 ";
    for (int i = 0; i < 200000; ++i)
        big += "words \\b bold\\b0 \\par ";
    test::write_text(dir.path() / "big.rtf", big);
    Tools stopped = Tools::make({dir.path(), std::nullopt}, nullptr, "s", "m");
    stopped.interrupt = std::make_shared<std::atomic<bool>>(true);
    const std::string answer = stopped.read_document("big.rtf", 0, 0, false);
    EXPECT_NE(answer.find("conversion cancelled"), std::string::npos) << answer.substr(0, 200);
    // Not cached: the next reader converts it in full.
    EXPECT_TRUE(t.read_document("big.rtf", 0, 1, false).starts_with("1: words **bold**")) << answer.substr(0, 200);
}

TEST_F(ReadDocument, AnInterruptStopsARunningConversion)
{
    std::string slow = "{\\rtf1 ";
    while (slow.size() < (size_t(16) << 20))
        slow += "some words in a long paragraph \\b bold\\b0 {\\i more} \\par ";
    test::write_text(dir.path() / "slow.rtf", slow);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    EXPECT_TRUE(t.read_document("slow.rtf", 0, 1, false).starts_with("1: some words"));
    const double full_s = std::chrono::duration<double>(Clock::now() - start).count();

    test::write_text(dir.path() / "slow2.rtf", slow);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    t.interrupt = flag;
    // The interrupt comes early in the conversion, however fast the machine
    // is at the moment: a fixed short wait, not a share of the first run.
    std::atomic<Clock::time_point> cancelled_at{Clock::time_point{}};
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        cancelled_at = Clock::now();
        flag->store(true);
    });
    const std::string answer = t.read_document("slow2.rtf", 0, 1, false);
    const auto answered_at = Clock::now();
    aborter.join();
    const double after_s = std::chrono::duration<double>(answered_at - cancelled_at.load()).count();
    std::printf("full conversion %.2f s; stopped %.3f s after the interrupt\n", full_s, after_s);
    EXPECT_NE(answer.find("conversion cancelled"), std::string::npos) << answer.substr(0, 200);
    EXPECT_LT(after_s, full_s / 2);
}

TEST(DocumentCache, StampsAndTheByteBound)
{
    files::DocumentCache cache(10);
    const files::FileStamp a{1, 1, 6, 1, 1}, b{2, 2, 6, 1, 2};
    cache.put("/a", a, "aaaaaa");
    EXPECT_EQ(cache.get("/a", a), "aaaaaa");
    files::FileStamp touched = a;
    touched.changed_ns = 5;
    EXPECT_FALSE(cache.get("/a", touched));
    EXPECT_EQ(cache.entries(), 0u);
    cache.put("/a", a, "aaaaaa");
    cache.put("/b", b, "bbbbbb");  // over the bound: the least recently used goes
    EXPECT_FALSE(cache.get("/a", a));
    EXPECT_EQ(cache.get("/b", b), "bbbbbb");
    EXPECT_EQ(cache.bytes(), 6u);
    cache.put("/huge", a, std::string(11, 'h'));
    EXPECT_FALSE(cache.get("/huge", a));
    EXPECT_EQ(cache.get("/b", b), "bbbbbb");
}

}  // namespace
}  // namespace pelunox::tools
