// The converter's command with a fault injected, picked by the document's
// file name (its --name when it comes open on the standard input): "crash" dies of a segmentation fault, "hang" never ends,
// "allocate" takes memory without end under the memory bound it is given,
// as the converter's command takes it. Any other document goes to the real
// command (PELUNOX_CONVERT_EXE) with the same arguments.

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dedevi_child/command.hpp"

int main(int argc, char** argv)
{
    if (argc < 2)
        return pelunox::dedevi_child::kUsage;
    // A document handed over open (as its standard input) is named by
    // --name; otherwise the last argument is its path.
    std::string_view document = argv[argc - 1];
    for (int k = 1; k + 1 < argc; ++k)
        if (std::string_view(argv[k]) == "--name")
            document = argv[k + 1];
    const std::string_view name = document.substr(document.rfind('/') + 1);
    if (name.find("crash") != std::string_view::npos) {
        // Whatever handler a sanitizer put in place, the fault ends the process.
        std::signal(SIGSEGV, SIG_DFL);
        volatile int* nowhere = nullptr;
        *nowhere = 1;
        return 0;
    }
    if (name.find("hang") != std::string_view::npos) {
        for (;;)
            ::pause();
    }
    if (name.find("allocate") != std::string_view::npos) {
        for (int k = 1; k + 1 < argc; ++k)
            if (std::string_view(argv[k]) == "--memory-limit") {
                const rlim_t bytes = std::strtoull(argv[k + 1], nullptr, 10);
                const rlimit bound{bytes, bytes};
                ::setrlimit(RLIMIT_AS, &bound);
            }
        std::vector<char*> taken;
        for (;;)
            taken.push_back(new char[size_t(64) << 20]);  // throws once the bound is reached
    }
    std::vector<char*> args(argv, argv + argc);
    args[0] = const_cast<char*>(PELUNOX_CONVERT_EXE);
    args.push_back(nullptr);
    ::execv(PELUNOX_CONVERT_EXE, args.data());
    return 127;
}
