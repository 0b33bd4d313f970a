// Several large documents opened as tabs at once in a real manager: their
// conversions share one memory bound, so the manager's peak stays within
// the bound above its idle figure, where each conversion alone staying
// within it let four together take more than twice as much; every tab
// still opens with its whole text, and once they are closed the manager
// comes back to within 10 MB of idle within a minute. The documents are
// Word files of 450,000 short paragraphs, made here.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/manager_exe.hpp"
#include "core/json/json.hpp"
#include "dedevi/conversion.hpp"
#include "dedevi/many_paragraphs.hpp"
#include "support/eventually.hpp"
#include "support/sanitized.hpp"
#include "support/temp_dir.hpp"

#ifdef PELUNOX_EXE

using namespace pelunox;
namespace fs = std::filesystem;

namespace {

struct Opened {
    unsigned status = 0;
    std::string id;
    std::string body;
};

Opened open_document_tab(unsigned short port, const fs::path& file)
{
    Json body = {{"app", "document"}, {"path", file.string()}};
    auto r = test::http_call(port, "POST", "/api/tabs", {{"Content-Type", "application/json"}}, body.dump());
    Opened opened{r.status, "", r.body.substr(0, 300)};
    auto answer = Json::parse(r.body, nullptr, false);
    if (answer.is_object() && answer.contains("tab"))
        opened.id = answer["tab"].value("id", "");
    return opened;
}

constexpr long kMiB = 1024;  // in KiB

}  // namespace

TEST(DocumentTabBudget, LargeDocumentsOpenedAtOnceShareTheMemoryBound)
{
    constexpr int kDocuments = 4;
    constexpr int kParagraphs = 450000;
    test::TempDir home;
    const fs::path data = home.path() / "data";
    fs::create_directories(data);
    const fs::path small = home.path() / "small.csv";
    std::ofstream(small) << "a,b\n1,2\n";
    std::vector<fs::path> documents;
    {
        const std::string docx = test::many_paragraphs_docx(kParagraphs);
        for (int i = 0; i < kDocuments; ++i) {
            documents.push_back(home.path() / ("many-" + std::to_string(i) + ".docx"));
            std::ofstream(documents.back(), std::ios::binary) << docx;
        }
    }
    const std::string log = (home.path() / "manager.log").string();
    const unsigned short port = test::free_port();
    pid_t pid = test::start_manager(home.path(), data, port, log);
    ASSERT_GT(pid, 0);
    test::ManagerStop stop{pid};
    ASSERT_TRUE(test::eventually([&] { return test::health_ok(port); }, std::chrono::seconds(30)));

    // The first conversion and the first tab load what the manager keeps
    // for all later ones: idle is measured after them.
    const Opened first = open_document_tab(port, small);
    ASSERT_EQ(first.status, 200u) << first.body;
    EXPECT_EQ(test::http_call(port, "DELETE", "/api/tabs/" + first.id).status, 200u);
    const long idle = test::status_kib(pid, "VmRSS");
    ASSERT_GT(idle, 0);

    // VmHWM holds the peak; the samples say when it came.
    std::atomic<bool> converting{true};
    std::atomic<long> sampled{0};
    std::thread sampler([&] {
        while (converting.load()) {
            sampled = std::max(sampled.load(), test::status_kib(pid, "VmRSS"));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::vector<Opened> opened(kDocuments);
    {
        std::vector<std::thread> openers;
        for (int i = 0; i < kDocuments; ++i)
            openers.emplace_back([&, i] { opened[i] = open_document_tab(port, documents[i]); });
        for (auto& opener : openers)
            opener.join();
    }
    converting = false;
    sampler.join();
    const long peak = test::status_kib(pid, "VmHWM");

    for (const auto& tab : opened) {
        ASSERT_EQ(tab.status, 200u) << tab.body;
        auto read = Json::parse(test::http_call(port, "GET", "/api/tabs/" + tab.id).body, nullptr, false);
        const std::string text = read.is_object() && read.contains("tab") ? read["tab"].value("markdown", "") : "";
        EXPECT_NE(text.find("Line 0 of many."), std::string::npos) << text.substr(0, 200);
        EXPECT_NE(text.find("Line " + std::to_string(kParagraphs - 1) + " of many."), std::string::npos)
            << text.substr(text.size() > 200 ? text.size() - 200 : 0);
    }
    for (const auto& tab : opened)
        EXPECT_EQ(test::http_call(port, "DELETE", "/api/tabs/" + tab.id).status, 200u);

    long after = test::status_kib(pid, "VmRSS");
    const auto closed = std::chrono::steady_clock::now();
    while (after > idle + 10 * kMiB && std::chrono::steady_clock::now() - closed < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        after = test::status_kib(pid, "VmRSS");
    }
    const double back_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
    std::printf("resident: idle %ld MiB, peak %ld MiB (sampled %ld MiB), %ld MiB %.1f s after the closing\n",
                idle / kMiB, peak / kMiB, sampled.load() / kMiB, after / kMiB, back_s);

    // A sanitizer's allocator keeps redzones, a quarantine and its own
    // pages: its figures say nothing of the manager's own, and the shared
    // bound does not measure it.
    if (::pelunox::test::kSanitizedHeap)
        return;
    // The margin: what the conversions build between two of their looks at
    // the memory, and the texts of the tabs already open.
    constexpr long kMargin = 96 * kMiB;
    EXPECT_LE(peak, idle + long(dedevi::conversion::shared_memory_bound >> 10) + kMargin)
        << "idle " << idle / kMiB << " MiB";
    EXPECT_LE(after, idle + 10 * kMiB) << "idle " << idle / kMiB << " MiB, a minute after the closing";
}

#endif
