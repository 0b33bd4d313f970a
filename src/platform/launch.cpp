#include "platform/launch.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace pelunox::platform {

Result<void> spawn_detached(const std::vector<std::string>& args)
{
    if (args.empty() || args[0].empty())
        return fail("no program to start");
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, copy[0].c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return fail(fmt::format("{}: {}", copy[0], std::strerror(rc)));
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return ok();
}

bool external_scheme_allowed(const std::string& url)
{
    auto colon = url.find(':');
    if (colon == std::string::npos)
        return false;
    std::string scheme = url.substr(0, colon);
    for (auto& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "mailto")
        return colon + 1 < url.size();
    return (scheme == "http" || scheme == "https") && url.compare(colon, 3, "://") == 0 && url.size() > colon + 3;
}

Result<void> open_external(const std::string& url)
{
    if (!external_scheme_allowed(url))
        return fail("Only http, https and mailto links can be opened outside the app");
    std::string program;
    if (const char* browser = std::getenv("BROWSER"); browser && *browser) {
        program = browser;
        if (auto colon = program.find(':'); colon != std::string::npos)
            program.resize(colon);
    }
    if (program.empty())
        program = "xdg-open";
    return spawn_detached({program, url});
}

}  // namespace pelunox::platform
