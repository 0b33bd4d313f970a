// What a process's watchdog and its orderly end kill is only what is still
// theirs. The model's namespace is known by its inode number, which the
// kernel gives to the next namespace made anywhere once the old one is
// gone: a process whose namespace took over the number (a test's own
// `unshare`) must outlive the end of the process that recorded it. Likewise
// a process that got the number of a child once that child was reaped by
// init (its parent having ended): made so in a pid namespace of the test's
// own, where it chooses the next number. The process that ends is this test
// binary run again in a helper mode.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_watch.hpp"
#include "platform/process.hpp"

namespace pf = pelunox::platform;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kHelperVariable = "PELUNOX_LIFELINE_HELPER";
constexpr const char* kChildHelperVariable = "PELUNOX_LIFELINE_CHILD";
constexpr const char* kPidNamespaceVariable = "PELUNOX_LIFELINE_PID_NAMESPACE";

// A child in a user namespace of its own, which it keeps until `hold` is
// closed on this side. Its pid and the namespace's inode, or pid 0 when the
// kernel makes no namespace here. Between fork and exit the child makes
// system calls only.
struct Holder {
    pid_t pid = 0;
    std::uint64_t ino = 0;
    int hold = -1;
};

Holder hold_a_namespace()
{
    int report[2], hold[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return {};
    if (::pipe2(hold, O_CLOEXEC) != 0) {
        ::close(report[0]);
        ::close(report[1]);
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Nothing else of this process's stays open here: another holder's
        // end of its pipe would keep it from ever ending.
        ::dup2(hold[0], 0);
        ::dup2(report[1], 1);
        ::syscall(SYS_close_range, 2u, ~0u, 0u);
        std::uint64_t ino = 0;
        struct stat st {};
        if (::unshare(CLONE_NEWUSER) == 0 && ::stat("/proc/self/ns/user", &st) == 0)
            ino = st.st_ino;
        (void)!::write(1, &ino, sizeof ino);
        char c;
        while (ino != 0 && ::read(0, &c, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(report[1]);
    ::close(hold[0]);
    Holder h;
    std::uint64_t ino = 0;
    if (pid > 0 && ::read(report[0], &ino, sizeof ino) == static_cast<ssize_t>(sizeof ino) && ino != 0) {
        h.pid = pid;
        h.ino = ino;
        h.hold = hold[1];
    } else {
        ::close(hold[1]);
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
    }
    ::close(report[0]);
    return h;
}

void release(Holder& h)
{
    if (h.hold >= 0)
        ::close(h.hold);
    h.hold = -1;
    if (h.pid > 0)
        ::waitpid(h.pid, nullptr, 0);
    h.pid = 0;
}

bool exited(pid_t pid)
{
    siginfo_t si{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid;
}

// The watchdog of this process: its child of that name.
pid_t own_watchdog()
{
    const std::string self = std::to_string(::getpid());
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(')');
        if (line.find("(child-watchdog)") == std::string::npos || close == std::string::npos)
            continue;
        std::string ppid = line.substr(close + 4);
        if (ppid.substr(0, ppid.find(' ')) == self)
            return std::stoi(name);
    }
    return 0;
}

// Fields of /proc/<pid>/stat after the command: [0] is the state (field 3),
// [1] the parent, [19] the start time (field 22). Empty once it is gone.
std::vector<std::string> stat_fields(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    auto close = line.rfind(')');
    std::vector<std::string> out;
    if (close == std::string::npos)
        return out;
    std::istringstream rest(line.substr(close + 1));
    for (std::string f; rest >> f;)
        out.push_back(f);
    return out;
}

bool holds_within(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s)
{
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(5ms))
        if (done())
            return true;
    return done();
}

// Waits for the exit of a child of this process; true once reaped.
bool reaped_within(pid_t pid, std::chrono::milliseconds limit)
{
    return holds_within([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, limit);
}

}  // namespace

// The helper of the pid namespace: starts a child, says which it is and
// which process is its watchdog, and waits to be killed.
TEST(LifelineHelper, StartsAChildAndWaits)
{
    const char* file = std::getenv(kChildHelperVariable);
    if (!file)
        GTEST_SKIP() << "run by LifelineInAPidNamespace";
    pf::SpawnOptions o;
    o.program = "sleep";
    o.args = {"300"};
    o.stdout_mode = o.stderr_mode = pf::Stdio::Null;
    static std::optional<pf::Process> child;  // never ended here: this process is killed
    auto started = pf::Process::spawn(o);
    ASSERT_TRUE(started) << started.error().message();
    child.emplace(std::move(*started));
    pid_t watchdog = 0;
    ASSERT_TRUE(holds_within([&] { return (watchdog = own_watchdog()) > 0; }));
    const std::string part = std::string(file) + ".part";
    std::ofstream(part) << child->pid() << " " << watchdog << "\n";
    fs::rename(part, file);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
}

// The helper: records a namespace as the model's, lets it go (its only
// process ends), says which it was and which process is its watchdog, and
// then ends as asked: by SIGKILL from the test, or in order once its input
// ends.
TEST(LifelineHelper, RecordsANamespaceThatEnds)
{
    const char* file = std::getenv(kHelperVariable);
    if (!file)
        GTEST_SKIP() << "run by Lifeline";
    Holder h = hold_a_namespace();
    ASSERT_GT(h.pid, 0);
    {
        const int fd = ::open(("/proc/" + std::to_string(h.pid) + "/ns/user").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        pf::detail::end_with_this_process(fd);
        ::close(fd);
    }
    release(h);
    pid_t watchdog = 0;
    for (auto until = std::chrono::steady_clock::now() + 30s; !watchdog && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(10ms))
        watchdog = own_watchdog();
    ASSERT_GT(watchdog, 0);
    const std::string part = std::string(file) + ".part";
    std::ofstream(part) << h.ino << " " << watchdog << "\n";
    fs::rename(part, file);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    pf::end_every_child(1s);
}

TEST(Lifeline, AProcessWhoseNamespaceTookOverTheModelsNumberOutlivesItsEnd)
{
    {
        Holder probe = hold_a_namespace();
        if (probe.pid == 0)
            GTEST_SKIP() << "the kernel makes no user namespace here";
        release(probe);
    }
    for (bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "killed" : "ended in order");
        const fs::path file = fs::temp_directory_path() / ("lifeline-helper-" + std::to_string(::getpid()));
        fs::remove(file);
        pf::SpawnOptions o;
        o.program = fs::read_symlink("/proc/self/exe").string();
        o.args = {"--gtest_filter=LifelineHelper.*"};
        o.env_set = {{kHelperVariable, file.string()}};
        o.stdin_mode = pf::Stdio::Pipe;
        o.stdout_mode = o.stderr_mode = pf::Stdio::Null;
        auto helper = pf::Process::spawn(o);
        ASSERT_TRUE(helper) << helper.error().message();
        std::uint64_t recorded = 0;
        pid_t watchdog = 0;
        for (auto until = std::chrono::steady_clock::now() + 60s;
             !watchdog && std::chrono::steady_clock::now() < until && !exited(helper->pid());
             std::this_thread::sleep_for(20ms))
            if (std::ifstream in(file); in)
                in >> recorded >> watchdog;
        fs::remove(file);
        ASSERT_GT(watchdog, 0) << "the helper did not get as far as its watchdog";
        const int watchdog_fd = static_cast<int>(::syscall(SYS_pidfd_open, watchdog, 0));
        ASSERT_GE(watchdog_fd, 0);

        // Namespaces made here, each kept by a process, until one has the
        // number the helper recorded (the kernel gives out the lowest free
        // one), or it is plain that the number is not free.
        std::vector<Holder> holders;
        bool taken = false;
        for (auto until = std::chrono::steady_clock::now() + 3s;
             !taken && holders.size() < 64 && std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(5ms)) {
            holders.push_back(hold_a_namespace());
            ASSERT_GT(holders.back().pid, 0);
            taken = holders.back().ino == recorded;
        }
        // Held by the helper and its watchdog, the number is no other's.
        EXPECT_FALSE(taken) << "namespace " << recorded << " was gone while the helper still stood for it";

        if (killed)
            ::kill(helper->pid(), SIGKILL);
        helper->take_stdin().reset();
        ASSERT_TRUE(helper->wait_exit(60s));
        pollfd p{watchdog_fd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 60'000), 1) << "the watchdog did not end";
        ::close(watchdog_fd);
        // Only a namespace with the recorded number can be taken for the
        // model's (the others are any namespace's that ends here meanwhile).
        for (auto& h : holders) {
            if (h.ino == recorded)
                EXPECT_FALSE(exited(h.pid))
                    << "a process in namespace " << h.ino << ", which only has the number of the model's, was killed";
            release(h);
        }
    }
}

// Runs inside the pid namespace, as its init: the helper's child, reaped
// here once the helper is gone, and a process given its number while the
// helper's watchdog was held stopped; then the watchdog goes on.
TEST(LifelineInAPidNamespace, AChildsNumberGivenToAnotherProcessIsNotKilled)
{
    const char* file_text = std::getenv(kPidNamespaceVariable);
    if (!file_text || ::getpid() != 1)
        GTEST_SKIP() << "runs only inside Lifeline.AProcessThatTookOverAChildsNumberOutlivesItsParentsEnd";
    const fs::path file = file_text;
    pf::SpawnOptions o;
    o.program = fs::read_symlink("/proc/self/exe").string();
    o.args = {"--gtest_filter=LifelineHelper.StartsAChildAndWaits"};
    o.env_set = {{kChildHelperVariable, file.string()}};
    o.stdin_mode = pf::Stdio::Pipe;
    o.stdout_mode = o.stderr_mode = pf::Stdio::Null;
    auto helper = pf::Process::spawn(o);
    ASSERT_TRUE(helper) << helper.error().message();
    pid_t child = 0, watchdog = 0;
    ASSERT_TRUE(holds_within([&] {
        std::ifstream in(file);
        return in && (in >> child >> watchdog) && watchdog > 0;
    })) << "the helper did not get as far as its watchdog";
    const auto started = stat_fields(child);
    ASSERT_GT(started.size(), 19u);
    const long long child_start = std::stoll(started[19]);

    // The watchdog is held before the helper ends, so that the number is
    // taken over before it looks.
    ASSERT_EQ(::kill(watchdog, SIGSTOP), 0);
    ASSERT_TRUE(holds_within([&] {
        auto f = stat_fields(watchdog);
        return !f.empty() && f[0] == "T";
    }));
    ::kill(helper->pid(), SIGKILL);
    ASSERT_TRUE(helper->reap());
    // Its child is this process's now (the namespace's init): ended, reaped.
    ASSERT_TRUE(holds_within([&] {
        auto f = stat_fields(child);
        return f.size() > 1 && f[1] == "1";
    }));
    ::kill(child, SIGKILL);
    ASSERT_TRUE(reaped_within(child, 60s));
    // A process started from here on has a start time of its own.
    const long ticks = ::sysconf(_SC_CLK_TCK);
    ASSERT_TRUE(holds_within([&] {
        timespec now{};
        ::clock_gettime(CLOCK_BOOTTIME, &now);
        return now.tv_sec * ticks + now.tv_nsec / (1'000'000'000 / ticks) > child_start + 1;
    }));

    std::ofstream("/proc/sys/kernel/ns_last_pid") << child - 1;
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t other = ::fork();
    if (other == 0) {
        ::close(hold[1]);
        ::setpgid(0, 0);  // a group of that number too
        char c;
        while (::read(hold[0], &c, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(hold[0]);
    ASSERT_GT(other, 0);
    if (other != child) {
        ::close(hold[1]);
        ::waitpid(other, nullptr, 0);
        FAIL() << "the namespace gave number " << other << ", not " << child;
    }

    ::kill(watchdog, SIGCONT);
    EXPECT_TRUE(reaped_within(watchdog, 60s)) << "the watchdog did not end";
    EXPECT_FALSE(exited(other)) << "the process that got the number of the helper's child was killed";
    ::close(hold[1]);
    ::waitpid(other, nullptr, 0);
}

TEST(Lifeline, AProcessThatTookOverAChildsNumberOutlivesItsParentsEnd)
{
    if (std::system("unshare -rpf --mount-proc true > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no pid namespace here: neither a user namespace (unshare -r) nor root";
    const fs::path dir = fs::temp_directory_path() / ("lifeline-pid-ns-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path log = dir / "inner.log";
    const std::string cmd = std::string(kPidNamespaceVariable) + "='" + (dir / "child").string() +
                            "' unshare -rpf --mount-proc '" + fs::read_symlink("/proc/self/exe").string() +
                            "' --gtest_filter=LifelineInAPidNamespace.* > '" + log.string() + "' 2>&1";
    const int status = std::system(cmd.c_str());
    std::ifstream in(log);
    const std::string inner((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove_all(dir);
    EXPECT_EQ(status, 0) << inner;
    EXPECT_NE(inner.find("[  PASSED  ] 1 test."), std::string::npos) << inner;
    EXPECT_EQ(inner.find("[  SKIPPED ]"), std::string::npos) << inner;
}
