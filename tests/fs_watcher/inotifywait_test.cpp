// The classes of changes checked against inotifywait (Debian inotify-tools)
// watching the same folder: creations, modifications (data and metadata),
// name changes and removals agree; opening and reading give nothing.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "fs_watcher/watch_fixture.hpp"

namespace pelunox::fs_watcher {
namespace {

namespace sfs = std::filesystem;
using pelunox::test::read_text;
using pelunox::test::write_text;

// inotifywait -m -r in a child process, its lines in a file.
class Inotifywait {
public:
    // Starts the reference tool and returns once it reports its watches or five seconds have
    // passed. The child sends its output to files, so the parent can read it at any time without
    // draining a pipe.
    Inotifywait(const sfs::path& folder, const sfs::path& out) : out_(out)
    {
        // Messages go to a file of their own, so that the text waited for below does not mix with
        // the event lines.
        sfs::path err = out.string() + ".err";
        pid_ = ::fork();
        if (pid_ == 0) {
            std::freopen(out.c_str(), "w", stdout);
            std::freopen(err.c_str(), "w", stderr);
            ::execlp("inotifywait", "inotifywait", "-m", "-r", "--format", "%e|%w%f", folder.c_str(), nullptr);
            ::_exit(127);
        }
        // The tool needs time to set up its watches, and changes made earlier would be absent from
        // its list. The wait looks every 10 ms, at most 500 times.
        for (int i = 0; i < 500 && read_text(err).find("Watches established") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Ends the child and then waits for it, so no process outlives the test or remains as a
    // zombie.
    ~Inotifywait()
    {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::string lines() const { return read_text(out_); }

private:
    pid_t pid_ = -1;
    sfs::path out_;
};

// inotifywait's event names mapped to the watcher's record kinds.
std::set<std::pair<std::string, std::string>> expected_records(const std::string& lines)
{
    // A set, because one write gives several lines, such as MODIFY and CLOSE_WRITE, which all
    // become the same pair.
    std::set<std::pair<std::string, std::string>> out;
    std::istringstream in(lines);
    std::string line;
    while (std::getline(in, line)) {
        // The first bar ends the event names, which contain none, so a bar in the path does no
        // harm. "CREATE,ISDIR|/w/made" becomes created and /w/made.
        auto bar = line.find('|');
        std::string events = line.substr(0, bar), path = line.substr(bar + 1);
        std::string kind;
        // The order of the tests matters, since they look for parts of names: DELETE_SELF also
        // contains DELETE and has to be skipped before it could count as a removal. "MOVED_"
        // covers both MOVED_FROM and MOVED_TO.
        if (events.find("CREATE") != std::string::npos)
            kind = "created";
        else if (events.find("MOVED_") != std::string::npos)
            kind = "renamed";
        else if (events.find("DELETE_SELF") != std::string::npos)
            continue;
        else if (events.find("DELETE") != std::string::npos)
            kind = "removed";
        else if (events.find("MODIFY") != std::string::npos || events.find("CLOSE_WRITE") != std::string::npos ||
                 events.find("ATTRIB") != std::string::npos)
            kind = "modified";
        else
            continue;  // OPEN, ACCESS, CLOSE_NOWRITE
        out.emplace(kind, path);
    }
    return out;
}

TEST(FsWatcherClasses, AgreeWithInotifywait)
{
    if (::system("command -v inotifywait >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "inotifywait (inotify-tools) is not installed";
    test::WatchFixture f;
    pelunox::test::TempDir logs;
    // Made before either watcher starts, so its creation appears in neither list.
    sfs::create_directories(f.dir.path() / "sub");
    ASSERT_EQ(f.watch(f.dir.path()), "new");
    // Declared after both temporary folders and therefore destroyed before them, so the child has
    // ended when its folders are removed.
    Inotifywait reference(f.dir.path(), logs.path() / "inotifywait.txt");

    write_text(f.dir.path() / "a.txt", "one");
    write_text(f.dir.path() / "sub" / "b.txt", "two");
    ::chmod((f.dir.path() / "a.txt").c_str(), 0600);
    (void)read_text(f.dir.path() / "sub" / "b.txt");
    // A move between two watched folders: both sides should list a.txt and sub/c.txt as renamed.
    sfs::rename(f.dir.path() / "a.txt", f.dir.path() / "sub" / "c.txt");
    sfs::remove(f.dir.path() / "sub" / "b.txt");
    sfs::create_directory(f.dir.path() / "made");

    // This returns after 900 ms without a further event, which also leaves the reference time to
    // write its lines.
    Json ours = f.changes_until_quiet();
    // One of our records can name several paths, so each path becomes a pair of its own, in the
    // same form as the reference's.
    std::set<std::pair<std::string, std::string>> got;
    for (const auto& r : ours)
        for (const auto& p : r["paths"])
            got.emplace(r["kind"].get<std::string>(), p.get<std::string>());
    EXPECT_EQ(got, expected_records(reference.lines())) << ours.dump() << "\n" << reference.lines();
}

}  // namespace
}  // namespace pelunox::fs_watcher
