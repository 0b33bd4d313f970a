// The pages a conversion's memory is asked in: a process that ends with its
// conversion (the converter command) asks for no huge pages once it reads
// anything but a PDF, whose reader keeps its own choice; a process that goes
// on (the manager) keeps asking.

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/heap.hpp"
#include "dedevi/convert.hpp"
#include "odf_builders.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::dedevi {
namespace {

TEST(ConversionPages, OnlyAProcessEndingWithAConversionOtherThanAPdfsPrefersSmallPages)
{
    test::TempDir dir;
    std::ofstream(dir.path() / "notes.odt", std::ios::binary) << test::make_odt("<text:p>Some text.</text:p>");
    std::ofstream(dir.path() / "counts.csv") << "name,count\nfirst,1\n";
    std::ofstream(dir.path() / "broken.pdf") << "%PDF-1.4\nnot a document\n%%EOF\n";
    struct Case {
        const char* file;
        bool ends_with_it;  // the process leaves its documents to its end
        bool wanted_after;  // huge pages still asked for after the conversion
    };
    const Case cases[] = {
        {"notes.odt", false, true},
        {"notes.odt", true, false},
        {"counts.csv", true, false},
        {"broken.pdf", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.ends_with_it ? " in a command" : " in a process that goes on"));
        // In a child: what the process prefers is for good.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.ends_with_it)
                keep_documents_until_exit();
            const bool converted = static_cast<bool>(to_markdown(dir.path() / c.file));
            ::_exit((huge_pages_wanted() ? 1 : 0) | (converted ? 2 : 0));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ((WEXITSTATUS(status) & 1) != 0, c.wanted_after);
        // The PDF is broken on purpose: the others convert.
        EXPECT_EQ((WEXITSTATUS(status) & 2) != 0, std::string(c.file) != "broken.pdf");
    }
}

}  // namespace
}  // namespace pelunox::dedevi
