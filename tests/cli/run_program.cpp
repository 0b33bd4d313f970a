/*
 * Starts a child process with its three standard streams on pipes, feeds it the input text and
 * gathers what it prints until both output pipes reach end of file, then reaps it. One poll loop
 * serves the three pipes together, so a child that fills an output pipe before it has read its
 * input does not end in a deadlock with the parent.
 */
#include "run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace pelunox::cli::testing {

Ran run_program(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env, const std::string& input)
{
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps these descriptors out of the child; the dup2 copies on 0, 1 and 2 lack the
    // flag and survive the exec.
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
        return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);

    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos)
            merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // Runs after the inherited variables are in, so an entry here replaces one of the same name.
    for (const auto& [k, v] : env)
        merged[k] = v;
    std::vector<std::string> env_text;
    for (const auto& [k, v] : merged)
        env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_text)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_text)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // While the parent held the write ends open, read would never report end of file and the loop
    // below would not finish.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    Ran ran;
    if (rc != 0) {
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(err_pipe[0]);
        return ran;
    }
    size_t written = 0;
    int in_fd = in_pipe[1];
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    } else {
        // A write larger than the free pipe space then takes a part instead of stalling the reads.
        fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    int fds[2] = {out_pipe[0], err_pipe[0]};
    std::string* sinks[2] = {&ran.out, &ran.err};
    while (fds[0] >= 0 || fds[1] >= 0) {
        pollfd p[3];
        int n = 0;
        // A closed stream keeps its slot with descriptor -1, which poll skips; the input is
        // therefore at p[2].
        for (int i = 0; i < 2; ++i)
            p[n++] = {fds[i], POLLIN, 0};
        if (in_fd >= 0)
            p[n++] = {in_fd, POLLOUT, 0};
        poll(p, n, 100);
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[65536];
            ssize_t got = read(fds[i], buf, sizeof buf);
            if (got <= 0) {
                close(fds[i]);
                fds[i] = -1;
            } else {
                sinks[i]->append(buf, static_cast<size_t>(got));
            }
        }
        if (in_fd >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = write(in_fd, input.data() + written, input.size() - written);
            if (w > 0)
                written += static_cast<size_t>(w);
            if (w < 0 || written == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    if (in_fd >= 0)
        close(in_fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that exits with 3 gives 3; one killed by signal 9 gives 137.
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ran;
}

}  // namespace pelunox::cli::testing
