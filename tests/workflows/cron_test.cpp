// Cron next-fire times: the lenient rows by hand, daylight-saving gaps and
// overlaps, a plain minute-by-minute search as the reference for the fast
// one, and Debian's croniter as an outside reference for standard rows.

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <fstream>

#include "cron_reference.hpp"
#include "stores/ids.hpp"
#include "support/temp_dir.hpp"
#include "workflows/cron.hpp"
#include "workflows/waits.hpp"

using namespace pelunox::workflows;
using Clock = std::chrono::system_clock;

namespace {

// Sets TZ for the scope of a test.
class ScopedTz {
public:
    // TZ belongs to the whole process, so two of these must not be alive on different threads.
    // tzset is called because localtime_r need not read TZ again by itself.
    explicit ScopedTz(const char* tz)
    {
        // The old value is copied into a string before setenv, which may invalidate the pointer
        // getenv returned.
        if (const char* old = getenv("TZ"))
            old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTz()
    {
        // An unset TZ must be unset again, not set to an empty string, which would select another
        // zone than the system default.
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Empty means TZ was not set when the scope began.
    std::optional<std::string> old_;
};

// The seconds are parsed as a double, so a start such as 23:45:10.5 keeps its fraction. A bad
// literal throws, which fails the test instead of comparing a wrong time.
Clock::time_point at(const char* iso)
{
    auto s = waits::parse_rfc3339_seconds(iso);
    if (!s)
        throw std::runtime_error(std::string("bad time ") + iso);
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*s)));
}

// Turns "no fire" into the word "none" so that the tables can state it like any other answer.
std::string next(const char* expr, const char* after)
{
    return scheduler::next_fire_iso(expr, at(after)).value_or("none");
}

}  // namespace

TEST(Cron, LenientRowsInUtc)
{
    ScopedTz tz("UTC");
    // If both day fields are restricted, either may match: "0 12 1 * 1" fires on Monday the 17th,
    // before 1 April. 1-31 covers the whole range and counts as a star, leaving only Mondays. 0-31
    // is not exactly the range, so it counts as restricted and its days match at once, on the
    // 11th.
    struct Row {
        // Odd fields are read leniently, not rejected: 75 minutes becomes 59, "5/15" is just
        // minute 5, "50-10" is minute 50, and MON or ? reads as 0, a Sunday. Only a wrong number
        // of fields makes the whole expression invalid.
        const char* expr;
        // The search starts strictly after this time: from 10:07:00 exactly, "* * * * *" gives
        // 10:08, not 10:07.
        const char* after;
        // The search looks about a year ahead. 29 February is found from 1 March 2027, 365 days
        // before it, but from March 2025 the next one is almost three years away and the answer is
        // "none".
        const char* want;
    };
    // 2025-03-11 is a Tuesday.
    const Row rows[] = {
        {"*/15 * * * *", "2025-03-11T10:07:30+00:00", "2025-03-11T10:15:00+00:00"},
        {"* * * * *", "2025-03-11T10:07:59+00:00", "2025-03-11T10:08:00+00:00"},
        {"* * * * *", "2025-03-11T10:07:00+00:00", "2025-03-11T10:08:00+00:00"},
        {"0 8 * * *", "2025-03-09T09:00:00+00:00", "2025-03-10T08:00:00+00:00"},
        {"0 9 * * 0", "2025-03-11T10:07:00+00:00", "2025-03-16T09:00:00+00:00"},
        {"0 9 * * 7", "2025-03-11T10:07:00+00:00", "2025-03-16T09:00:00+00:00"},
        {"0 9 * * 5-7", "2025-03-11T10:07:00+00:00", "2025-03-14T09:00:00+00:00"},
        {"0 9 * * 1-5", "2025-03-14T10:07:00+00:00", "2025-03-17T09:00:00+00:00"},
        {"0 12 1 * 1", "2025-03-11T10:07:00+00:00", "2025-03-17T12:00:00+00:00"},
        {"0 12 1 * *", "2025-03-11T10:07:00+00:00", "2025-04-01T12:00:00+00:00"},
        {"0 12 * * 1", "2025-03-11T10:07:00+00:00", "2025-03-17T12:00:00+00:00"},
        {"0 12 1-31 * 1", "2025-03-11T10:07:00+00:00", "2025-03-17T12:00:00+00:00"},
        {"0 12 0-31 * 1", "2025-03-11T10:07:00+00:00", "2025-03-11T12:00:00+00:00"},
        {"5/15 * * * *", "2025-03-11T10:07:00+00:00", "2025-03-11T11:05:00+00:00"},
        {"50-10 * * * *", "2025-03-11T10:07:00+00:00", "2025-03-11T10:50:00+00:00"},
        {"75 * * * *", "2025-03-11T10:07:00+00:00", "2025-03-11T10:59:00+00:00"},
        {"70-80 * * * *", "2025-03-11T10:07:00+00:00", "2025-03-11T10:59:00+00:00"},
        {"0 9 * * MON", "2025-03-11T10:07:00+00:00", "2025-03-16T09:00:00+00:00"},
        {"0 9 * * ?", "2025-03-11T10:07:00+00:00", "2025-03-16T09:00:00+00:00"},
        {"x 9 * * *", "2025-03-11T10:07:00+00:00", "2025-03-12T09:00:00+00:00"},
        {"1,,2 9 * * *", "2025-03-11T10:07:00+00:00", "2025-03-12T09:00:00+00:00"},
        {"  0\t9 \u3000 * * *  ", "2025-03-11T10:07:00+00:00", "2025-03-12T09:00:00+00:00"},
        {"0 9 * *", "2025-03-11T10:07:00+00:00", "none"},
        {"0 9 * * * *", "2025-03-11T10:07:00+00:00", "none"},
        {"0 0 31 2 *", "2025-03-11T10:07:00+00:00", "none"},
        {"0 0 30 2 *", "2025-03-11T10:07:00+00:00", "none"},
        {"0 0 29 2 *", "2027-03-01T00:00:00+00:00", "2028-02-29T00:00:00+00:00"},
        {"0 0 29 2 *", "2025-03-01T00:00:00+00:00", "none"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(next(row.expr, row.after), row.want) << row.expr << " after " << row.after;
    // A fire is at the start of its minute, whatever the fraction of `after`.
    EXPECT_EQ(scheduler::next_fire_iso("*/15 * * * *", at("2025-03-11T10:07:30+00:00") + std::chrono::milliseconds(250)),
              "2025-03-11T10:15:00+00:00");
}

TEST(Cron, ParseFieldTable)
{
    struct Row {
        const char* text;
        uint32_t min, max;
        // Values come out ascending and without duplicates: "1-3,2" gives 1, 2, 3 and "5," gives
        // 0, 5, since an empty item reads as 0. A low bound under the minimum is kept, so "0-3"
        // with minimum 1 still holds 0. A step of 0 acts as 1.
        std::vector<uint32_t> values;
        // True only if the values are exactly min to max, however written: "1-3,2" over 1 to 3 is
        // whole, "0-3" is not because of the extra 0. For the day fields this decides whether they
        // count as restricted.
        bool whole;
    };
    const Row rows[] = {
        {"*", 0, 6, {0, 1, 2, 3, 4, 5, 6}, true},
        {"*/1", 1, 3, {1, 2, 3}, true},
        {"*/0", 1, 3, {1, 2, 3}, true},
        {"1-3,2", 1, 3, {1, 2, 3}, true},
        {"0-3", 1, 3, {0, 1, 2, 3}, false},
        {"-5", 0, 59, {0, 1, 2, 3, 4, 5}, false},
        {"10-", 0, 12, {10, 11, 12}, false},
        {"*/20", 0, 59, {0, 20, 40}, false},
        {"+7", 0, 59, {7}, false},
        {"99999999999", 0, 59, {0}, false},
        {"5,", 0, 59, {0, 5}, false},
    };
    for (const auto& row : rows) {
        auto f = scheduler::parse_field(row.text, row.min, row.max);
        EXPECT_EQ(f.values, row.values) << row.text;
        EXPECT_EQ(f.whole_range, row.whole) << row.text;
    }
}

TEST(Cron, DaylightSavingGapsAndOverlaps)
{
    struct Row {
        const char* tz;
        const char* expr;
        const char* after;
        // Answers are in UTC whatever the zone. 02:30 in Berlin on 31 March is summer time, two
        // hours ahead, hence 00:30. In the October overlap 02:30 is first 00:30 UTC and then, back
        // on winter time, 01:30 UTC; each start at one fire yields the next.
        const char* want;
    };
    const Row rows[] = {
        // Berlin springs from 02:00 to 03:00 on 30 March: 02:30 is skipped that day.
        {"Europe/Berlin", "30 2 * * *", "2025-03-29T12:00:00+00:00", "2025-03-31T00:30:00+00:00"},
        {"Europe/Berlin", "0 3 * * *", "2025-03-29T12:00:00+00:00", "2025-03-30T01:00:00+00:00"},
        // ... and falls back from 03:00 to 02:00 on 26 October: 02:30 comes twice.
        {"Europe/Berlin", "30 2 * * *", "2025-10-25T12:00:00+00:00", "2025-10-26T00:30:00+00:00"},
        {"Europe/Berlin", "30 2 * * *", "2025-10-26T00:30:00+00:00", "2025-10-26T01:30:00+00:00"},
        {"Europe/Berlin", "30 2 * * *", "2025-10-26T01:30:00+00:00", "2025-10-27T01:30:00+00:00"},
        {"America/New_York", "30 2 * * *", "2025-03-08T12:00:00+00:00", "2025-03-10T06:30:00+00:00"},
        {"America/New_York", "30 1 * * *", "2025-11-01T12:00:00+00:00", "2025-11-02T05:30:00+00:00"},
        {"America/New_York", "30 1 * * *", "2025-11-02T05:30:00+00:00", "2025-11-02T06:30:00+00:00"},
        {"America/New_York", "0 0 31 2 *", "2025-11-02T05:30:00+00:00", "none"},
    };
    for (const auto& row : rows) {
        // Built inside the loop, so the previous zone is restored before the next row sets its
        // own.
        ScopedTz tz(row.tz);
        EXPECT_EQ(next(row.expr, row.after), row.want) << row.tz << " " << row.expr << " after " << row.after;
    }
}

TEST(Cron, FastSearchGivesTheReferenceAnswers)
{
    // The rows for 29 and 31 February find nothing from these starts, which checks that both
    // searches give up at the same horizon. They are also the slowest for the reference, which
    // tries 527040 minutes, or 366 days.
    const char* exprs[] = {"*/15 * * * *", "30 2 * * *", "30 1 * * *", "0 3 * * *", "59 23 * * *",
                           "0 0 1 * 1",   "7 */5 2-9 * *", "0 9 * * 7", "0 12 1-31 * 1", "0 0 29 2 *",
                           "0 0 31 2 *",  "5,50 0-3 * 3,10,11 0", "x y z w v"};
    // The first four starts lie within hours of a clock change in Berlin or New York, one with a
    // fractional second; the last is a minute before the year turns in UTC.
    const char* starts[] = {"2025-03-29T22:59:30+00:00", "2025-10-25T23:01:00+00:00", "2025-03-08T05:00:00+00:00",
                            "2025-11-01T23:45:10.5+00:00", "2025-12-31T23:59:00+00:00"};
    // Lord Howe shifts its clocks by only half an hour, which breaks code that assumes whole-hour
    // changes.
    for (const char* zone : {"Europe/Berlin", "America/New_York", "UTC", "Australia/Lord_Howe"}) {
        ScopedTz tz(zone);
        // The optional time points are compared directly, so "no fire" has to agree on both sides
        // as well.
        for (const char* expr : exprs)
            for (const char* start : starts)
                EXPECT_EQ(scheduler::next_fire(expr, at(start)), pelunox::test::reference_next_fire(expr, at(start)))
                    << zone << " " << expr << " after " << start;
    }
}

TEST(Cron, StandardRowsAgreeWithCroniter)
{
    // A probe import decides whether the outside reference exists; without it the test is skipped,
    // not failed.
    if (system("/usr/bin/python3 -c 'import croniter' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-croniter is not installed (scripts/install-deps.sh)";
    pelunox::test::TempDir dir;
    std::filesystem::path script = dir.path() / "next.py";
    // The stream is a temporary, closed at the end of this statement, so the script is complete
    // before Python opens it. It reads one "expression|epoch seconds" line at a time and prints
    // one epoch per line, in the same order.
    std::ofstream(script) << R"(import sys, datetime, zoneinfo
from croniter import croniter
tz = zoneinfo.ZoneInfo(sys.argv[1])
for line in sys.stdin:
    expr, start = line.rstrip("\n").split("|")
    dt = datetime.datetime.fromtimestamp(int(start), tz)
    print(int(croniter(expr, dt).get_next(datetime.datetime).timestamp()))
)";
    // No never-firing rows: croniter searches without a one-year horizon.
    const char* exprs[] = {"*/15 * * * *", "0 9 * * 1-5", "30 4 1,15 * *", "0 0 1 * *", "5 4 * * 0",
                           "0 12 1 * 1",   "15 10 * 3,6,9 *", "0 */6 * * *", "23 0-20/2 * * *"};
    // Far from daylight-saving changes; croniter fires at the start of a
    // minute, as we do, so seconds in the start change nothing.
    const char* starts[] = {"2025-01-15T08:17:00+00:00", "2025-06-30T23:59:00+00:00", "2025-12-31T12:00:00+00:00",
                            "2025-04-02T10:07:42+00:00"};
    for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
        ScopedTz tz(zone);
        std::filesystem::path input = dir.path() / "in.txt";
        std::vector<int64_t> ours;
        {
            // The inner scope closes and flushes the file before the command reads it. Opening it
            // again for the second zone truncates the first zone's rows.
            std::ofstream in(input);
            for (const char* expr : exprs)
                for (const char* start : starts) {
                    auto t = at(start);
                    in << expr << "|" << Clock::to_time_t(t) << "\n";
                    auto n = scheduler::next_fire(expr, t);
                    // A missing fire is stored as -1 to keep the two lists aligned; it then shows
                    // up as a mismatch in its own row.
                    ours.push_back(n ? int64_t(Clock::to_time_t(*n)) : -1);
                }
        }
        // The zone is passed as an argument because the script builds its own time zone from it.
        std::string cmd = "/usr/bin/python3 " + script.string() + " " + zone + " < " + input.string();
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::vector<int64_t> theirs;
        long long v;
        while (fscanf(p, "%lld", &v) == 1)
            theirs.push_back(v);
        // A nonzero status means the script broke off, for instance on an exception. This and the
        // size check come first because the loop below indexes both lists together.
        ASSERT_EQ(pclose(p), 0);
        ASSERT_EQ(theirs.size(), ours.size());
        // Starts vary fastest in the input, so with four of them row 9 is expression 9 / 4 = 2 and
        // start 9 % 4 = 1.
        for (size_t i = 0; i < ours.size(); ++i)
            EXPECT_EQ(ours[i], theirs[i]) << zone << " " << exprs[i / std::size(starts)] << " after "
                                          << starts[i % std::size(starts)];
    }
}
