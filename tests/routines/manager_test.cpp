// The manager's start regenerates the system workflows (the real
// executable), and the list's next run times agree with Debian's croniter.
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/manager_exe.hpp"
#include "routines/routines_fixture.hpp"

namespace pelunox::routines::test {
namespace {

// Runs the manager as a separate process on a prepared data directory. The routine is saved before
// the start and no request touches it, so its workflow file can come from the start alone.
TEST(RoutineManager, StartRegeneratesSystemWorkflows)
{
    pelunox::test::TempDir home, data;
    Routine r;
    r.id = "r1";
    r.title = "Daily";
    r.cron = "0 9 * * *";
    ASSERT_TRUE(save(data.path(), {r}));
    // A published system workflow with no routine behind it; the start has to clear it away.
    const auto stray = data.path() / "config" / "ai" / "workflows" / "default" / ".published" / "sys-gone.json";
    pelunox::test::write_text(stray, "{}");
    const auto port = pelunox::test::free_port();
    const std::string log = (home.path() / "manager.log").string();
    pid_t pid = pelunox::test::start_manager(home.path(), data.path(), port, log);
    // Must stop the test here: kill with pid 0 would signal the test's own process group.
    ASSERT_NE(pid, 0);
    const auto published = data.path() / "config" / "ai" / "workflows" / "default" / ".published" / "sys-routine-r1.json";
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(published); }, std::chrono::seconds(30)))
        << pelunox::test::read_text(log);
    // Checked without waiting, so it relies on the stray file being gone by the time the new one
    // appears.
    EXPECT_FALSE(std::filesystem::exists(stray));
    // Waits until the manager answers, so that it is not stopped halfway through its start.
    EXPECT_TRUE(eventually([&] { return pelunox::test::health_ok(port); }, std::chrono::seconds(30)));
    kill(pid, SIGTERM);
    int status = 0;
    // Blocks until the process has ended, so the temporary directories outlive it and no zombie is
    // left.
    waitpid(pid, &status, 0);
}

// Gives eight cron expressions to both the list endpoint and croniter, with the same clock and
// zone, and compares the results to the minute.
TEST(RoutineManager, ListNextRunsAgreeWithCroniter)
{
    if (system("/usr/bin/python3 -c 'import croniter' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-croniter is not installed (scripts/install-deps.sh)";
    RoutinesApi t;
    // The server runs inside this process, so TZ decides how it reads the cron fields. The script
    // names the same zone, and the two must stay equal.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    const std::vector<std::string> exprs = {"*/15 * * * *", "0 9 * * 1-5", "30 4 1,15 * *", "0 0 1 * *",
                                            "5 4 * * 0",    "0 */6 * * *", "23 0-20/2 * * *", "0 12 * 3,6,9 *"};
    std::vector<Routine> list;
    for (std::size_t i = 0; i < exprs.size(); ++i) {
        Routine r;
        r.id = "r" + std::to_string(i);
        r.title = r.id;
        r.cron = exprs[i];
        // The list puts the newest first, so r0 gets second 59 and r7 gets 52. Two digits leave
        // room for 60 expressions.
        r.created_at = fmt::format("2026-01-01T00:00:{:02}+00:00", 59 - i);  // file order is list order
        list.push_back(std::move(r));
    }
    ASSERT_TRUE(save(t.data(), list));
    Json answer;
    std::int64_t now = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {  // the list and its "now" in one minute
        auto before = std::chrono::system_clock::now();
        answer = t.call_json("GET", "/api/routines");
        auto after = std::chrono::system_clock::now();
        using std::chrono::minutes;
        now = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
        if (std::chrono::floor<minutes>(before) == std::chrono::floor<minutes>(after))
            break;
    }
    pelunox::test::TempDir dir;
    const auto script = dir.path() / "next.py";
    // Reads one expression per line and prints each next run in UTC, cut to the minute, in input
    // order.
    pelunox::test::write_text(script, R"(import sys, datetime, zoneinfo
from croniter import croniter
tz = zoneinfo.ZoneInfo("Europe/Berlin")
now = datetime.datetime.fromtimestamp(int(sys.argv[1]), tz)
for line in sys.stdin:
    nxt = croniter(line.strip(), now).get_next(datetime.datetime)
    print(nxt.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M"))
)");
    std::string input;
    for (const auto& e : exprs)
        input += e + "\n";
    // The input goes through a file because popen opened for reading offers no way to write to the
    // command.
    pelunox::test::write_text(dir.path() / "in.txt", input);
    std::string cmd = "/usr/bin/python3 " + script.string() + " " + std::to_string(now) + " < " +
                      (dir.path() / "in.txt").string();
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> theirs;
    char line[64];
    // Sixteen characters are exactly "2026-03-02T09:00", which also drops the newline.
    while (fgets(line, sizeof line, p))
        theirs.emplace_back(std::string(line).substr(0, 16));
    // A script that fails halfway ends with a non-zero status and is caught here, before its
    // partial output is compared.
    ASSERT_EQ(pclose(p), 0);
    ASSERT_EQ(theirs.size(), exprs.size());
    ASSERT_EQ(answer["routines"].size(), exprs.size());
    for (std::size_t i = 0; i < exprs.size(); ++i) {
        const std::string ours = answer["routines"][i]["next_run"];
        EXPECT_EQ(ours.substr(0, 16), theirs[i]) << exprs[i];
    }
}

}  // namespace
}  // namespace pelunox::routines::test
