// Conversions in a process of their own: the converter's command gives the
// Markdown and the errors a conversion in this process gives, and a command
// that crashes, hangs or allocates without end ends that conversion only,
// with an error naming the file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "dedevi/convert.hpp"
#include "dedevi_child/convert.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::dedevi_child {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kFixtures = DEDEVI_FIXTURES_DIR;

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The command is looked for once: the fault converter stands in for it in
// every test of this program.
const bool kConverterSet = [] {
    ::setenv("PELUNOX_CONVERTER", PELUNOX_FAULT_CONVERTER, 1);
    ::setenv("PELUNOX_CONVERT_SECONDS", "2", 1);
    return true;
}();

TEST(DedeviChild, ConvertsAsTheConverterDoesInProcess)
{
    ASSERT_TRUE(kConverterSet);
    ASSERT_EQ(converter_command(), fs::path(PELUNOX_FAULT_CONVERTER));
    test::TempDir dir;
    test::write_text(dir.path() / "garbage.docx", "not a zip at all");
    test::write_text(dir.path() / "-dash.rtf", "{\\rtf1 A file whose name reads as an option.\\par}");
    // scanned.pdf is refused after a warning the command logs first.
    for (const fs::path& path :
         {kFixtures / "sample.docx", kFixtures / "report.pdf", kFixtures / "book.xlsx", kFixtures / "scanned.pdf",
          dir.path() / "garbage.docx", dir.path() / "-dash.rtf", dir.path() / "missing.pdf"}) {
        auto isolated = to_markdown(path);
        auto in_process = dedevi::to_markdown(path);
        ASSERT_EQ(isolated.has_value(), in_process.has_value()) << path;
        if (in_process)
            EXPECT_EQ(*isolated, *in_process) << path;
        else
            EXPECT_EQ(isolated.error().message(), in_process.error().display()) << path;
    }
}

TEST(DedeviChild, AHeldFileConvertsFromItsDescriptorWhateverItsNameLeadsToNow)
{
    // The caller holds the file it judged; its name then leads elsewhere.
    // The conversion reads what is held, and takes the format from the
    // name it is given when the content does not tell it (a CSV).
    test::TempDir dir;
    struct Case {
        fs::path source;
        std::string name;
    } cases[] = {{kFixtures / "sample.docx", "held.docx"}, {{}, "table.csv"}};
    test::write_text(dir.path() / "source.csv", "city,people\nTabriz,1600000\n");
    cases[1].source = dir.path() / "source.csv";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path() / c.name;
        fs::copy_file(c.source, path);
        const auto expected = dedevi::to_markdown(path);
        ASSERT_TRUE(expected);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        fs::remove(path);
        test::write_text(path, "not a document at all");
        auto isolated = to_markdown(fd, path);
        ASSERT_TRUE(isolated) << isolated.error().message();
        EXPECT_EQ(*isolated, *expected);
        auto in_process = dedevi::to_markdown_named(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, nullptr);
        ASSERT_TRUE(in_process);
        EXPECT_EQ(*in_process, *expected);
        ::close(fd);
    }
}

TEST(DedeviChild, AFaultEndsThatConversionOnly)
{
    test::TempDir dir;
    struct Case {
        const char* name;
        std::string why;
    } cases[] = {
        {"crash.docx", "it crashed: Segmentation fault"},
        {"hang.docx", "it ran longer than 2 s"},
        {"allocate.docx", "it ran out of memory, 3072 MiB"},
    };
    for (const auto& c : cases) {
        if (kSanitized && std::string_view(c.name) == "allocate.docx")
            continue;  // a bound on the address space stops a sanitized program at once
        const fs::path path = dir.path() / c.name;
        fs::copy_file(kFixtures / "sample.docx", path);
        const auto started = std::chrono::steady_clock::now();
        auto converted = to_markdown(path);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(converted) << c.name;
        EXPECT_EQ(converted.error().message(),
                  "the converter stopped on this file: " + path.string() + " (" + c.why + ")");
        EXPECT_LT(took, 10s) << c.name;
        // The next conversion goes as ever.
        auto next = to_markdown(kFixtures / "sample.docx");
        ASSERT_TRUE(next) << next.error().message();
        EXPECT_NE(next->find("Quarterly notes"), std::string::npos);
    }
}

TEST(DedeviChild, ACancelEndsTheConversionAtOnce)
{
    test::TempDir dir;
    const fs::path path = dir.path() / "hang.pdf";
    fs::copy_file(kFixtures / "report.pdf", path);
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        cancel = true;
    });
    const auto started = std::chrono::steady_clock::now();
    auto converted = to_markdown(path, &cancel);
    const auto took = std::chrono::steady_clock::now() - started;
    canceller.join();
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error().message(), "resource limit exceeded (max_conversion_time): conversion cancelled");
    EXPECT_LT(took, 1500ms);
}

}  // namespace
}  // namespace pelunox::dedevi_child
