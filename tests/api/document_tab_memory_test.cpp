// A real manager opening and closing a large document tab again and again:
// what each conversion built, and the document's text, are given back, and
// the manager ends where it began. The document is a CSV of a million
// cells (2 MB): converting it builds a few hundred megabytes that the
// manager used to keep, as much again for each opening. While it is open,
// a small tab opens and activates as it does without it: the large text
// lives in a file of its own, not in the tab list saved on every change.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "api/manager_exe.hpp"
#include "support/eventually.hpp"
#include "support/sanitized.hpp"
#include "support/temp_dir.hpp"

#ifdef PELUNOX_EXE

using namespace pelunox;
namespace fs = std::filesystem;

namespace {

std::string open_document(unsigned short port, const fs::path& file)
{
    Json body = {{"app", "document"}, {"path", file.string()}};
    auto r = test::http_call(port, "POST", "/api/tabs", {{"Content-Type", "application/json"}}, body.dump());
    EXPECT_EQ(r.status, 200u) << r.body.substr(0, 300);
    auto answer = Json::parse(r.body, nullptr, false);
    return answer.is_object() && answer.contains("tab") ? answer["tab"].value("id", "") : "";
}

// The quickest of a few openings, activations and closings of a small
// document tab, in milliseconds: the quickest, so that a busy machine
// slowing one round does not count.
double small_tab_round_ms(unsigned short port, const fs::path& small)
{
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const auto begun = std::chrono::steady_clock::now();
        const std::string id = open_document(port, small);
        EXPECT_FALSE(id.empty());
        EXPECT_EQ(test::http_call(port, "POST", "/api/tabs/" + id + "/activate").status, 200u);
        EXPECT_EQ(test::http_call(port, "DELETE", "/api/tabs/" + id).status, 200u);
        best =
            std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count());
    }
    return best;
}

}  // namespace

TEST(DocumentTabMemory, OpeningAndClosingALargeDocumentGivesItsMemoryBack)
{
    test::TempDir home;
    const fs::path data = home.path() / "data";
    fs::create_directories(data);
    const fs::path small = home.path() / "small.csv";
    const fs::path large = home.path() / "large.csv";
    std::ofstream(small) << "a,b\n1,2\n";
    {
        std::string row;
        for (int c = 0; c < 1000; ++c)
            row += c ? ",x" : "x";
        row += '\n';
        std::ofstream out(large);
        for (int r = 0; r < 1000; ++r)
            out << row;
    }
    const std::string log = (home.path() / "manager.log").string();
    const unsigned short port = test::free_port();
    pid_t pid = test::start_manager(home.path(), data, port, log);
    ASSERT_GT(pid, 0);
    test::ManagerStop stop{pid};
    ASSERT_TRUE(test::eventually([&] { return test::health_ok(port); }, std::chrono::seconds(30)));

    // The first conversion and the first tab load what the manager keeps
    // for all later ones: the start is measured after them.
    std::string id = open_document(port, small);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(test::http_call(port, "DELETE", "/api/tabs/" + id).status, 200u);
    const double small_alone = small_tab_round_ms(port, small);
    const long start = test::status_kib(pid, "VmRSS");
    ASSERT_GT(start, 0);

    // Each closing, not only the last, ends where the manager began: a
    // conversion's arena could keep its whole last heap (tens of MiB) until
    // the next conversion on its thread. What a request still holds while
    // its answer goes out (the opening's answer is the tab with its text, a
    // few MiB) is let go a moment later, which on a busy machine can come
    // after the closing's answer: the size is read once it is within the
    // bound, or after a few seconds.
    // A sanitizer's allocator holds freed blocks in its quarantine and keeps
    // its pages: what glibc's heap gives back does not happen there.
    const bool bounded = !::pelunox::test::kSanitizedHeap;
    constexpr long kBoundKib = 10 * 1024;
    long most = 0;
    int most_after = 0;
    for (int round = 0; round < 10; ++round) {
        id = open_document(port, large);
        ASSERT_FALSE(id.empty());
        // Listed without its text, read whole on its own.
        auto listed = Json::parse(test::http_call(port, "GET", "/api/tabs").body);
        EXPECT_FALSE(listed["tabs"].at(0).contains("markdown"));
        EXPECT_GT(listed["tabs"].at(0)["text_bytes"].get<size_t>(), size_t(1) << 20);
        if (round == 0) {
            // The tab list saved on every change holds no text.
            EXPECT_LT(fs::file_size(data / "config" / "app-tabs.json"), 64u << 10);
            const double small_beside = small_tab_round_ms(port, small);
            std::printf("small tab: %.1f ms alone, %.1f ms beside the large one\n", small_alone, small_beside);
            // A wide margin: the text written with each change cost
            // hundreds of milliseconds; a busy machine costs a few.
            EXPECT_LT(small_beside, 2 * small_alone + 50) << "alone " << small_alone << " ms";
        }
        EXPECT_EQ(test::http_call(port, "DELETE", "/api/tabs/" + id).status, 200u);
        long grown = 0;
        (void)test::eventually(
            [&] {
                grown = test::status_kib(pid, "VmRSS") - start;
                return !bounded || grown < kBoundKib;
            },
            std::chrono::seconds(5));
        if (grown > most) {
            most = grown;
            most_after = round + 1;
        }
    }
    const long end = test::status_kib(pid, "VmRSS");
    std::printf("resident: %ld KiB at the start, %ld KiB after ten openings, at most %ld KiB more (after %d)\n", start,
                end, most, most_after);
    if (bounded)
        EXPECT_LT(most, kBoundKib) << "resident " << start / 1024 << " MiB at the start, " << (start + most) / 1024
                                   << " MiB after " << most_after << " openings";
    EXPECT_TRUE(fs::is_empty(data / "config" / "app-tabs")) << "a closed tab's document stays on disk";
}

#endif
