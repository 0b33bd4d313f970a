// The routine record's reader and writers, the routine file (strict reading,
// setting an unreadable file aside, concurrent writers) and the cron rules.
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "routines/store.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::routines {
namespace {

using pelunox::test::TempDir;

// Each entry is put behind a valid record, so a row marked false shows that one bad entry fails
// the whole list instead of being dropped from it.
TEST(RoutineRecord, ReaderTable)
{
    struct Row {
        const char* entry;
        bool ok;
    };
    // id and title are required. last_run may be null, but next_run and files may not. Unknown
    // keys are accepted, while a repeated key is refused. error_streak must fit 32 unsigned bits:
    // 4294967295 is 2^32 - 1 and passes, 4294967296 does not, and 1.0 is refused although its
    // value is whole.
    const Row rows[] = {
        {R"({"id":"a1","title":"T"})", true},
        {R"({"id":"a1","title":"T","last_run":null})", true},
        {R"({"id":"a1","title":"T","unknown":[1,2]})", true},
        {R"({"id":"a1","title":"T","error_streak":4294967295})", true},
        {R"({"title":"T"})", false},
        {R"({"id":"a1"})", false},
        {R"({"id":"a1","title":"T","next_run":null})", false},
        {R"({"id":"a1","title":"T","enabled":"true"})", false},
        {R"({"id":"a1","title":"T","error_streak":-1})", false},
        {R"({"id":"a1","title":"T","error_streak":4294967296})", false},
        {R"({"id":"a1","title":"T","error_streak":1.0})", false},
        {R"({"id":"a1","title":"T","files":null})", false},
        {R"({"id":"a1","title":"T","files":{}})", false},
        {R"({"id":"a1","title":"T","cron":"* * * * *","cron":"0 9 * * *"})", false},
    };
    for (const auto& row : rows) {
        std::string file = R"([{"id":"ok","title":"fine"},)";
        file.append(row.entry).append("]");
        auto list = parse_file_text(file);
        EXPECT_EQ(list.has_value(), row.ok) << row.entry;
    }
    auto minimal = Routine::from_json(Json::parse(R"({"id":"a1","title":"T"})"));
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->company_id, "default");
    EXPECT_TRUE(minimal->enabled);
    EXPECT_FALSE(minimal->panicked);
    EXPECT_EQ(minimal->error_streak, 0u);
    EXPECT_TRUE(minimal->files.empty());
    EXPECT_FALSE(minimal->last_run);
    // The joined text is empty only if each of the four strings is, so one comparison covers them.
    EXPECT_EQ(minimal->prompt + minimal->cron + minimal->next_run + minimal->session_id, "");
}

TEST(RoutineRecord, WritersAreByteExact)
{
    Routine r;
    r.id = "a1";
    r.title = "روزمره";
    const std::string compact = to_compact_json(r.to_json());
    EXPECT_EQ(compact,
              R"({"id":"a1","title":"روزمره","company_id":"default","prompt":"","cron":"","enabled":true,)"
              R"("workspace_id":"","directory":"","session_id":"","script":"","notes":"","files":[],)"
              R"("provider_id":"","model_id":"","last_run":null,"next_run":"","created_at":"","updated_at":"",)"
              R"("last_status":"","status_note":"","panicked":false,"error_streak":0})");
    // "path" is added before "content" and must be written in that order, so the JSON type has to
    // keep insertion order; sorted keys would swap the two.
    r.files.push_back(Json{{"path", "a.csv"}, {"content", "x"}});
    r.last_run = "2026-01-01T00:00:00+00:00";
    const std::string file = file_text({r});
    const std::string expected = "[\n  {\n    \"id\": \"a1\",\n    \"title\": \"روزمره\",\n"
                                 "    \"company_id\": \"default\",\n    \"prompt\": \"\",\n    \"cron\": \"\",\n"
                                 "    \"enabled\": true,\n    \"workspace_id\": \"\",\n    \"directory\": \"\",\n"
                                 "    \"session_id\": \"\",\n    \"script\": \"\",\n    \"notes\": \"\",\n"
                                 "    \"files\": [\n      {\n        \"path\": \"a.csv\",\n"
                                 "        \"content\": \"x\"\n      }\n    ],\n"
                                 "    \"provider_id\": \"\",\n    \"model_id\": \"\",\n"
                                 "    \"last_run\": \"2026-01-01T00:00:00+00:00\",\n    \"next_run\": \"\",\n"
                                 "    \"created_at\": \"\",\n    \"updated_at\": \"\",\n    \"last_status\": \"\",\n"
                                 "    \"status_note\": \"\",\n    \"panicked\": false,\n    \"error_streak\": 0\n  }\n]";
    EXPECT_EQ(file, expected);
    EXPECT_EQ(file_text({}), "[]");
    // Reading the written text back must give an equal record, which ties the writer to the strict
    // reader above.
    auto back = parse_file_text(file);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ((*back)[0], r);
}

TEST(RoutineRecord, Folders)
{
    TempDir d;
    Routine r;
    r.id = "a1";
    EXPECT_EQ(r.dir(d.path()), d.path() / "data" / "routines" / "a1");
    // A directory that is not blank is used exactly as stored, outer spaces included.
    r.directory = " /x/y ";
    EXPECT_EQ(r.working_dir(d.path(), "/ws"), " /x/y ");
    // A blank directory counts as unset, so the choice falls to the workspace path, and that one
    // is trimmed.
    r.directory = "  ";
    r.workspace_id = "w1";
    EXPECT_EQ(r.working_dir(d.path(), " /ws "), "/ws");
    // dir() has so far just built the path. The folder appears when working_dir falls back to it,
    // as the next two checks show.
    EXPECT_FALSE(std::filesystem::exists(r.dir(d.path())));
    EXPECT_EQ(r.working_dir(d.path(), ""), r.dir(d.path()).string());
    EXPECT_TRUE(std::filesystem::is_directory(r.dir(d.path())));
    // Without a workspace id the given workspace path is ignored, even though it is not empty.
    r.workspace_id = "";
    EXPECT_EQ(r.working_dir(d.path(), "/ws"), r.dir(d.path()).string());
}

TEST(RoutineFile, LoadSaveAndUnreadableFilesAreSetAside)
{
    TempDir d;
    // A data folder with no routine file loads as an empty list.
    EXPECT_TRUE(load(d.path()).empty());
    Routine a, b;
    a.id = "a";
    a.title = "A";
    // Both records carry the id "a" on purpose: saving and loading keep duplicates and their
    // order.
    b.id = "a";
    b.title = "B";
    ASSERT_TRUE(save(d.path(), {a, b}));
    auto list = load(d.path());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].title, "B");
    EXPECT_EQ(pelunox::test::read_text(routines_path(d.path())).back(), ']');

    // In turn: a second value after the array, an object at the top level, a later record without
    // a title, and a byte that is not valid UTF-8.
    for (const char* bad : {R"([{"id":"x","title":"T"}] [])", R"({"id":"x","title":"T"})",
                            R"([{"id":"x","title":"T"},{"id":"y"}])", "[\xff]"}) {
        pelunox::test::write_text(routines_path(d.path()), bad);
        EXPECT_TRUE(load(d.path()).empty()) << bad;
        EXPECT_FALSE(std::filesystem::exists(routines_path(d.path())));
        bool kept = false;
        // The name ends in a suffix the test does not know, so the copy is found by its prefix and
        // by holding the same bytes.
        for (const auto& e : std::filesystem::directory_iterator(d.path() / "data"))
            if (e.path().filename().string().starts_with("routines.json.corrupt-") &&
                pelunox::test::read_text(e.path()) == bad) {
                kept = true;
                // Removed so that this copy cannot be taken for the one the next round has to
                // produce.
                std::filesystem::remove(e.path());
            }
        EXPECT_TRUE(kept) << bad;
    }
    // Spaces around a valid array are fine, so the file stays where it is.
    pelunox::test::write_text(routines_path(d.path()), "  [] \n");
    EXPECT_TRUE(load(d.path()).empty());
    EXPECT_TRUE(std::filesystem::exists(routines_path(d.path())));
}

TEST(RoutineFile, ConcurrentUpdatesLoseNothing)
{
    TempDir d;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // Reading, changing and saving must happen as one step inside update. If two
                // threads started from the same list, the later save would drop the other's record
                // and the final count would fall below 8 * 25 = 200.
                auto r = update(d.path(), [&](std::vector<Routine>& list) {
                    Routine x;
                    x.id = std::to_string(t) + "-" + std::to_string(i);
                    x.title = "T";
                    list.push_back(x);
                    return Change::Save;
                });
                ASSERT_TRUE(r);
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(load(d.path()).size(), 200u);
}

TEST(RoutineCron, ValidityAndNextRun)
{
    EXPECT_FALSE(valid_cron(""));
    EXPECT_FALSE(valid_cron("   "));
    EXPECT_FALSE(valid_cron("0 9 * *"));
    // Five well-formed fields are not enough: 31 February never comes, so the expression has no
    // next run.
    EXPECT_FALSE(valid_cron("0 0 31 2 *"));
    EXPECT_TRUE(valid_cron("0 9 * * *"));
    EXPECT_TRUE(valid_cron(" 0 9 * * * "));
    setenv("TZ", "UTC", 1);
    // The C library takes up the changed TZ once tzset is called.
    tzset();
    using namespace std::chrono;
    auto at = [](int h, int m, int s, int ms) {
        return system_clock::time_point(seconds(1772409600) + hours(h) + minutes(m) + seconds(s) + milliseconds(ms));
    };  // 2026-03-02T00:00:00Z
    EXPECT_EQ(compute_next_run("", at(8, 59, 30, 250)), "");
    // A run is due at the start of its minute, whatever the seconds of now.
    EXPECT_EQ(compute_next_run("0 9 * * *", at(8, 59, 30, 250)), "2026-03-02T09:00:00+00:00");
    // Ten seconds past 09:00:00 the run of that minute is already behind, so the answer is the
    // next day's.
    EXPECT_EQ(compute_next_run("0 9 * * *", at(9, 0, 10, 0)), "2026-03-03T09:00:00+00:00");
    unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace pelunox::routines
