#pragma once
// A peer program started by a test: its first output line ("ready ...") is
// read, and the whole process group is ended with the fixture.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace pelunox::test {

class PeerProcess {
public:
    // Runs `command` with /bin/sh in `folder`; waits for its first line.
    PeerProcess(const std::string& command, const std::string& folder = ".")
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            if (::chdir(folder.c_str()) != 0)
                ::_exit(126);
            ::execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = ::fdopen(fds[0], "r");
        char line[512];
        if (out_ && std::fgets(line, sizeof line, out_))
            first_line_ = line;
    }
    ~PeerProcess()
    {
        if (pid_ > 0) {
            ::kill(-pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_)
            std::fclose(out_);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // The numbers after "ready" on the first line.
    std::vector<int> ports() const
    {
        std::istringstream in(first_line_);
        std::string word;
        in >> word;
        std::vector<int> out;
        for (int p; in >> p;)
            out.push_back(p);
        return out;
    }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    std::string first_line_;
};

}  // namespace pelunox::test
