// The cli role without the manager hand-off of the real entry: what the
// tests and the start-up benchmark run as `pelunox cli ...`.

#include <csignal>
#include <string>
#include <vector>

#include "cli/entry.hpp"
#include "main/cli_state.hpp"

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> words(argv + 1, argv + argc);
    return pelunox::cli::run(words, pelunox::main::cli_state_source());
}
