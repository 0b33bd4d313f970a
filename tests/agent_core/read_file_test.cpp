// A file read whole through its folder: every size around the read's own
// sizes, a file that grew after it was stamped, and a file of /proc, which
// says it is empty and comes a page at a time.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "agent-core/src/beneath.hpp"
#include "fixture.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::agent_core::test {
namespace {

namespace fs = std::filesystem;

TEST(FileRead, TheWholeFileWhateverItsStampSays)
{
    pelunox::test::TempDir dir;
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (size_t size : {size_t(0), size_t(1), size_t(4095), size_t(4096), size_t(4097), size_t(1) << 20}) {
        SCOPED_TRACE(size);
        std::string bytes(size, 'x');
        for (size_t i = 0; i < size; i += 97)
            bytes[i] = static_cast<char>('a' + i % 26);
        pelunox::test::write_text(dir.path() / "f", bytes);
        auto read = beneath::read_file_at(folder, "f");
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(*read, bytes);

        // Grown after its stamp was taken: read on to its end.
        const int fd = ::open((dir.path() / "f").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct stat st {};
        ASSERT_EQ(::fstat(fd, &st), 0);
        const std::string more(5000, 'm');
        std::ofstream(dir.path() / "f", std::ios::app | std::ios::binary) << more;
        auto grown = beneath::read_open_file(fd, st);
        ::close(fd);
        ASSERT_TRUE(grown) << grown.error().message();
        EXPECT_EQ(*grown, bytes + more);
    }
    ::close(folder);

    // Sized 0, a page or so at a time: every processor's record is read.
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(proc, 0);
    auto info = beneath::read_file_at(proc, "cpuinfo");
    ::close(proc);
    ASSERT_TRUE(info) << info.error().message();
    size_t processors = 0;
    for (size_t at = 0; (at = info->find("processor\t:", at)) != std::string::npos; ++at)
        ++processors;
    EXPECT_EQ(processors, static_cast<size_t>(::sysconf(_SC_NPROCESSORS_ONLN))) << info->size() << " bytes";
}

}  // namespace
}  // namespace pelunox::agent_core::test
