/*
 * Exercises the data folder lookup, the file replacing functions, the JSON map storage and the
 * cleanup of leftover temporary files on a real file system. Small helpers read and write files
 * directly, so expected contents do not depend on the code under test, and directory listings
 * reveal stray files. The later tests fork: one has two processes update the same map, another
 * kills a writer in the middle of its work and checks that the files are whole.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "models/data_dir.hpp"
#include "stores/files.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
namespace fs = std::filesystem;

namespace {

// Reads in binary so that contents compare byte for byte. A file that cannot be opened gives an
// empty string, not an error.
std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void spit(const fs::path& p, const std::string& text)
{
    std::ofstream(p, std::ios::binary) << text;
}

// Lists every entry, so a forgotten temporary file makes a comparison fail. The names are sorted
// because directory iteration has no defined order.
std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A minimal record for the JSON map tests, with one required and one optional member.
struct Rec {
    std::string name;
    uint32_t count = 0;
    // A missing or unusable name makes TRY return the error at once. A missing count becomes 0,
    // but one that is present must fit uint32_t, so -1 is an error.
    static Result<Rec> from_json(const Json& v)
    {
        FieldReader r(v);
        Rec out;
        out.name = TRY(r.get<std::string>("name"));
        out.count = TRY(r.get_or<uint32_t>("count", 0));
        return out;
    }
    Json to_json() const
    {
        Json j = Json::object();
        // Members are written in the order they are added here, name before count, and the round
        // trip test compares the exact text.
        j["name"] = name;
        j["count"] = count;
        return j;
    }
};

}  // namespace

TEST(DataDir, EnvironmentValueWinsUnlessBlank)
{
    test::ScopedEnv env("PELUNOX_DATA_DIR", " /tmp/with spaces ");
    // The blanks around the path are part of it and must survive. Only a value made up entirely of
    // whitespace is ignored.
    EXPECT_EQ(models::resolve_data_dir(), fs::path(" /tmp/with spaces "));
    env.set(" \t ");
    EXPECT_NE(models::resolve_data_dir(), fs::path(" \t "));
    test::ScopedEnv xdg("XDG_DATA_HOME", "/x/share");
    EXPECT_EQ(models::default_user_data_dir(), fs::path("/x/share/pelunox"));
}

// The three ways of replacing a file differ only in what they flush; each
// creates what is missing privately, leaves no temporary file, and keeps
// the old content when it fails.
namespace {

// Pairs a function with the name shown in failure messages, so one test body can cover all three.
struct Replacer {
    const char* name;
    Result<void> (*write)(const fs::path&, std::string_view);
};

const Replacer kReplacers[] = {
    {"atomic_write_text", stores::atomic_write_text},
    {"replace_text_flushed", stores::replace_text_flushed},
    {"replace_text_unflushed", stores::replace_text_unflushed},
};

}  // namespace

TEST(AtomicWrite, CreatesFoldersPrivatelyAndLeavesNoTemporaryFile)
{
    for (const Replacer& r : kReplacers) {
        SCOPED_TRACE(r.name);
        test::TempDir tmp;
        fs::path target = tmp.path() / "a" / "b" / "notes";
        // The first write has to create both a and b; the second replaces a file that already
        // exists. Both paths must leave just "notes" in the folder.
        ASSERT_TRUE(r.write(target, "one"));
        ASSERT_TRUE(r.write(target, "two"));
        EXPECT_EQ(slurp(target), "two");
        EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"notes"});
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Checks the outermost folder that was created, since the private mode must apply to the
        // whole new chain and not just to the last folder.
        ASSERT_EQ(::stat((tmp.path() / "a").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

TEST(AtomicWrite, ReportsFailureAndKeepsTheOldContent)
{
    for (const Replacer& r : kReplacers) {
        SCOPED_TRACE(r.name);
        test::TempDir tmp;
        fs::path target = tmp.path() / "dir-in-the-way";
        // A directory stands where the file should go, so renaming a file onto it fails. Its child
        // shows afterwards that nothing was cleared away to make room.
        fs::create_directories(target / "child");
        auto written = r.write(target, "text");
        ASSERT_FALSE(written);
        EXPECT_NE(written.error().message().find("dir-in-the-way"), std::string::npos);
        EXPECT_TRUE(fs::is_directory(target / "child"));
        // The failed attempt must also remove its own temporary file, which would otherwise appear
        // in this listing.
        EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"dir-in-the-way"});
    }
}

// replace_text_flushed holds each replaced file open across its rename and
// leaves the close, which frees it, to a thread of its own: none of those
// descriptors stays open.
TEST(AtomicWrite, AFlushedReplaceFreesTheFilesItReplaced)
{
    test::TempDir tmp;
    const fs::path target = tmp.path() / "list.json";
    // Counts the entries in /proc/self/fd. The iteration needs a descriptor of its own, but that
    // is included in each count and does not affect the comparison.
    const auto open_descriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    ASSERT_TRUE(stores::replace_text_flushed(target, "first"));
    // Taken after a first replace, so that descriptors opened once and kept are already in the
    // baseline. A leak of one per replace would then show as 300 extra.
    const auto before = open_descriptors();
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(stores::replace_text_flushed(target, "version " + std::to_string(i)));
    EXPECT_EQ(slurp(target), "version 299");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The closes happen on another thread and may lag behind the last replace, so the count is
    // polled for up to ten seconds instead of being checked once.
    while (open_descriptors() > before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_LE(open_descriptors(), before);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"list.json"});
}

TEST(JsonMap, RoundTripsInPrettyFormAndKeepsTheLaterDuplicateKey)
{
    test::TempDir tmp;
    fs::path p = tmp.path() / "map.json";
    // The key "b" appears twice. The later record replaces the earlier one as a whole: name
    // becomes "z" and count becomes the default 0, not the 1 of the first record.
    spit(p, R"({"b":{"name":"x","count":1},"a":{"count":2,"name":"y"},"b":{"name":"z"}})");
    auto map = stores::load_json_map<Rec>(p);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map["b"].name, "z");
    ASSERT_TRUE(stores::save_json_map(p, map));
    // The saved form sorts the keys, indents by two spaces, writes the defaulted count out and
    // ends without a newline.
    EXPECT_EQ(slurp(p),
              "{\n  \"a\": {\n    \"name\": \"y\",\n    \"count\": 2\n  },\n"
              "  \"b\": {\n    \"name\": \"z\",\n    \"count\": 0\n  }\n}");
    EXPECT_EQ(stores::load_json_map<Rec>(p).size(), 2u);
}

TEST(JsonMap, BadFilesReadEmptyAndAreSetAsideNotOverwritten)
{
    // One bad record spoils the whole file: in the third text "a" is valid, yet the map comes back
    // empty. A member repeated inside a record is an error, unlike a repeated key at the top
    // level.
    const char* bad[] = {
        "[]",
        "",
        "{\"a\":{\"name\":\"x\"},\"b\":{\"count\":1}}",  // one record lacks its name
        "{\"a\":{\"name\":null}}",
        "{\"a\":{\"name\":\"x\",\"name\":\"y\"}}",      // member given twice
        "{\"a\":{\"name\":\"x\",\"count\":-1}}",
        "{\"a\":{\"name\":\"x\"}} extra",
    };
    for (const char* text : bad) {
        test::TempDir tmp;
        fs::path p = tmp.path() / "map.json";
        spit(p, text);
        EXPECT_TRUE(stores::load_json_map<Rec>(p).empty()) << text;
        EXPECT_FALSE(fs::exists(p)) << text;
        auto names = names_in(tmp.path());
        ASSERT_EQ(names.size(), 1u) << text;
        EXPECT_TRUE(names[0].starts_with("map.json.corrupt-")) << names[0];
        // The original bytes must survive under the new name, so the data can still be recovered
        // by hand.
        EXPECT_EQ(slurp(tmp.path() / names[0]), text);
    }
    // A missing file is not a bad one: it reads as empty, and neither the file nor a corrupt copy
    // is created.
    test::TempDir tmp;
    EXPECT_TRUE(stores::load_json_map<Rec>(tmp.path() / "missing.json").empty());
    EXPECT_TRUE(names_in(tmp.path()).empty());
}

TEST(JsonMap, TwoProcessesUpdatingOneFileKeepBothChanges)
{
    test::TempDir tmp;
    fs::path p = tmp.path() / "shared.json";
    constexpr int kPerProcess = 40;
    auto worker = [&](const std::string& prefix) {
        std::map<std::string, Rec> memory;  // each process starts from its own stale copy
        for (int i = 0; i < kPerProcess; ++i) {
            // Neither process ever has the other's entries in its starting memory, so both sets
            // survive only if an update begins from what is on disk and excludes the other process
            // until it has written.
            auto r = stores::update_json_map<Rec>(p, memory, [&](auto& m) {
                // The prefixes keep the keys of the two processes apart, so none is overwritten
                // and the final size must be 2 × 40 = 80.
                m[prefix + std::to_string(i)] = Rec{prefix, static_cast<uint32_t>(i)};
            });
            if (!r)
                return 1;
        }
        return 0;
    };
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit so that it neither returns into the test runner nor runs the
    // destructor of its copy of tmp, whose folder the parent is still using.
    if (child == 0)
        _exit(worker("child-"));
    int mine = worker("parent-");
    int status = 0;
    // The child is waited for before anything is asserted, so it is reaped even when the parent's
    // own updates failed.
    waitpid(child, &status, 0);
    ASSERT_EQ(mine, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(stores::load_json_map<Rec>(p).size(), 2u * kPerProcess);
}

TEST(AtomicWrite, KilledWriterLeavesOldOrNewContentNeverTorn)
{
    test::TempDir tmp;
    const int kFiles = 4;
    // Each generation is one repeated letter with a slightly different length, so a mix of two
    // shows up as mixed letters or a wrong size. Generation 30, for example, is 200002 bytes of
    // 'e'.
    auto content = [](int gen) { return std::string(200000 + gen % 7, static_cast<char>('a' + gen % 26)); };
    for (int f = 0; f < kFiles; ++f)
        ASSERT_TRUE(stores::atomic_write_text(tmp.path() / ("f" + std::to_string(f)), content(0)));
    for (int round = 0; round < 5; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The loop has no end of its own: the child runs until it is killed or until a write
            // fails.
            for (int gen = 1;; ++gen)
                for (int f = 0; f < kFiles; ++f)
                    if (!stores::atomic_write_text(tmp.path() / ("f" + std::to_string(f)), content(gen)))
                        _exit(1);
        }
        // The delay grows from 20 ms to 48 ms over the five rounds, so the kill lands at different
        // points of the writing.
        usleep(20000 + round * 7000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // A child that stopped because a write failed would have exited normally, and this check
        // would report it.
        ASSERT_TRUE(WIFSIGNALED(status));
        for (int f = 0; f < kFiles; ++f) {
            std::string text = slurp(tmp.path() / ("f" + std::to_string(f)));
            ASSERT_GE(text.size(), 200000u);
            bool whole = false;
            // Letters repeat every 26 generations and lengths every 7, so the contents repeat
            // after 26 × 7 = 182. Trying that many covers whatever generation the child had
            // reached.
            for (int gen = 0; gen < 26 * 7 && !whole; ++gen)
                whole = text == content(gen);
            EXPECT_TRUE(whole) << "file f" << f << " is torn (" << text.size() << " bytes)";
        }
    }
    // What the killed writers left beside the files goes at the next start;
    // the files stay.
    stores::remove_stale_temps(tmp.path());
    std::vector<std::string> expected;
    for (int f = 0; f < kFiles; ++f)
        expected.push_back("f" + std::to_string(f));
    EXPECT_EQ(names_in(tmp.path()), expected);
}

TEST(StaleTemps, OnlyTheWritersLeftoversGoAndTheUsersFoldersStay)
{
    test::TempDir tmp, elsewhere;
    const fs::path data = tmp.path() / "data";
    struct Case {
        const char* path;
        bool removed;
    };
    const Case cases[] = {
        {"a.json.tmp.Ab12Cd", true},
        {"sessions/deep/b.jsonl.tmp.zzzzz9", true},
        {"a.json", false},
        {"c.json.tmp.ab12", false},          // not six characters
        {"notes.tmp.Ab12Cd.txt", false},     // the user's name
        {".tmp.Ab12Cd", false},              // no file it was written for
        {"d.json.tmp.Ab-2Cd", false},        // not letters and digits
        {"work/e.json.tmp.Ab12Cd", false},   // inside a workspace
    };
    // All the files are put in place before a single sweep, so the returned count can be compared
    // with the number of cases marked as removed.
    for (const Case& c : cases) {
        fs::create_directories((data / c.path).parent_path());
        spit(data / c.path, "x");
    }
    // A link out of the data folder is not followed.
    spit(elsewhere.path() / "f.json.tmp.Ab12Cd", "x");
    // The file behind this link has a name the sweep would remove, so its survival shows that the
    // link was not followed.
    fs::create_directory_symlink(elsewhere.path(), data / "linked");

    // The second argument names folders to leave alone. It is given as "work/." so that it matches
    // only if paths are compared by the folder they mean and not by their spelling. The result is
    // 2, one for each case marked as removed.
    EXPECT_EQ(stores::remove_stale_temps(data, {data / "work" / "."}), 2u);
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(data / c.path), !c.removed) << c.path;
    EXPECT_TRUE(fs::exists(elsewhere.path() / "f.json.tmp.Ab12Cd"));
}
