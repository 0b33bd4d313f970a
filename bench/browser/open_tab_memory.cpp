// Memory of opening a large document in a side-panel tab, measured in a
// child process per run so that one run's heap cannot hide another's: a
// CSV of about 24 MB converted to Markdown and kept in the tab record. Each
// line gives the child's peak (the conversion's) and what it still holds
// once the tab is open (resident after the heap is trimmed). The second
// line holds the document twice in the record, as a tab did when its text
// and its Markdown were separate copies.
//
//   browser_bench open_tab_memory [MEGABYTES]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "browser/open_tab.hpp"
#include "core/async.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pelunox;

long resident_kb()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

struct Measured {
    long peak_kb = -1, held_kb = -1;
    size_t markdown_bytes = 0;
};

Measured child_run(const std::string& path, bool two_copies)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        auto tab = block_on(browser::open_tab_for({.app = "document", .path = path}));
        Measured m;
        if (tab) {
            if (two_copies)
                tab->text = tab->markdown;
            m.markdown_bytes = tab->markdown.size();
            ::malloc_trim(0);
            m.held_kb = resident_kb();
        }
        (void)!::write(fds[1], &m, sizeof m);
        ::_exit(tab ? 0 : 1);
    }
    ::close(fds[1]);
    Measured m;
    (void)!::read(fds[0], &m, sizeof m);
    ::close(fds[0]);
    int status = 0;
    struct rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    m.peak_kb = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
    return m;
}

}  // namespace

int open_tab_memory_main(int argc, char** argv)
{
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 24;
    test::TempDir dir;
    const std::string path = (dir.path() / "ledger.csv").string();
    {
        std::ofstream out(path);
        out << "date,account,amount,memo\n";
        std::string row;
        for (size_t n = 0; out.tellp() < static_cast<std::streamoff>(megabytes << 20); ++n) {
            row = "2026-01-" + std::to_string(1 + n % 28) + ",acct-" + std::to_string(n % 977) + "," +
                  std::to_string(n * 37 % 100000) + ".25,entry number " + std::to_string(n) + " of the ledger\n";
            out << row;
        }
    }
    const Measured once = child_run(path, false), twice = child_run(path, true);
    for (const auto& [name, m] : {std::pair{"once ", once}, std::pair{"twice", twice}})
        std::printf("document tab, text held %s: peak RSS %ld KiB, held after opening %ld KiB (Markdown %zu bytes)\n",
                    name, m.peak_kb, m.held_kb, m.markdown_bytes);
    return once.peak_kb > 0 && twice.peak_kb > 0 ? 0 : 1;
}
