// The fix referee on real folders: snapshots and change detection, restoring,
// and verdicts on a small Python project run by the real pytest.

#include <gtest/gtest.h>

#include <tuple>

#include <fmt/format.h>

#include "debug/referee/referee.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::debug::referee {
namespace {

namespace fs = std::filesystem;
using pelunox::test::read_text;
using pelunox::test::write_text;

// Runs the referee on real files: each test builds a folder, takes a snapshot or baseline, edits
// the tree and compares the outcome with exact values. The verdict tests depend on order, since
// verify_fix judges the tree against what the store captured earlier, and an edit made before that
// capture would become part of the baseline. Their store lies beside the workspace, not in it, so
// its own files cannot show up as changes. paths_of sorts the paths so that no test relies on the
// order of the walk.
std::vector<std::string> paths_of(const WorkspaceSnapshot& s)
{
    std::vector<std::string> out;
    for (const auto& f : s.files)
        out.push_back(f.path);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(DebugSnapshot, WhatGoesInAndWhatChanged)
{
    struct Case {
        const char* path;
        bool excluded;
    };
    // Folder names match as whole components, at any depth and by case: sub/.git is out, while
    // Build is kept. A leading dot alone does not exclude a file, as src/.hidden shows.
    const Case cases[] = {{"node_modules/x.js", true}, {".env", true},      {"src/a.pyc", true},
                          {"build/out.txt", true},     {"sub/.git/config", true}, {"Build/out.txt", false},
                          {"src/main.py", false},      {"src/.hidden", false},    {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(is_excluded(c.path), c.excluded) << c.path;
    EXPECT_EQ(hash_bytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    pelunox::test::TempDir dir;
    fs::path root = dir.path();
    for (const char* p : {"node_modules/x.js", ".env", "src/a.pyc", "build/out.txt", "sub/.git/config"})
        write_text(root / p, "x");
    write_text(root / "src/main.py", "print(1)\n");
    // The size limit is inclusive: edge.txt, exactly at it, is stored with its content, and
    // over.txt, one byte longer, is only listed as skipped.
    write_text(root / "edge.txt", std::string(kMaxSnapshotFileBytes, 'a'));
    write_text(root / "over.txt", std::string(kMaxSnapshotFileBytes + 1, 'a'));
    // The length is given because the bytes end in a NUL, which a string built from the bare
    // literal would lose.
    write_text(root / "tests/data/blob.bin", std::string("\x89PNG\r\n\x1a\n\xff\x00", 10));
    write_text(root / "gone.py", "bye\n");

    WorkspaceSnapshot s = snapshot_workspace(root);
    EXPECT_EQ(paths_of(s), (std::vector<std::string>{"edge.txt", "gone.py", "src/main.py"}));
    EXPECT_FALSE(s.truncated);
    EXPECT_EQ(s.skipped.size(), 2u);  // the binary and the large file, by size and time
    EXPECT_TRUE(changed_files(root, s).empty());

    auto round = WorkspaceSnapshot::from_json(s.to_json());
    ASSERT_TRUE(round);
    EXPECT_EQ(round->files, s.files);
    EXPECT_EQ(round->skipped, s.skipped);
    // A stored snapshot without the skipped key must still read, so that key is optional.
    Json old_form = s.to_json();
    old_form.erase("skipped");
    EXPECT_TRUE(WorkspaceSnapshot::from_json(old_form));

    write_text(root / "src/main.py", "print(2)\n");
    fs::remove(root / "gone.py");
    write_text(root / "src/new.py", "new\n");
    // No content is stored for over.txt, so this change can be noticed only through its size or
    // time.
    write_text(root / "over.txt", std::string(kMaxSnapshotFileBytes + 2, 'a'));
    EXPECT_EQ(changed_files(root, s), (std::vector<std::string>{"gone.py", "over.txt", "src/main.py", "src/new.py"}));

    // Restore puts the snapshot back, makes missing folders and leaves new
    // files alone; a stored path out of the workspace is refused first.
    fs::remove_all(root / "src");
    auto restored = restore_snapshot(root, s);
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_EQ(*restored, 3u);
    EXPECT_EQ(read_text(root / "src/main.py"), "print(1)\n");
    EXPECT_EQ(read_text(root / "gone.py"), "bye\n");
    for (const char* bad : {"../escape.txt", "/tmp/escape.txt", "a/../../escape.txt"}) {
        WorkspaceSnapshot evil;
        // The good entry comes first, so the absence of ok.txt shows that every path is checked
        // before anything is written. The third bad path starts inside the workspace and climbs
        // out: into a, back to the root, then above it.
        evil.files = {{"ok.txt", "fine"}, {bad, "evil"}};
        EXPECT_FALSE(restore_snapshot(root, evil)) << bad;
        EXPECT_FALSE(fs::exists(root / "ok.txt")) << bad;
    }
}

// A stored snapshot or baseline with an entry whose later field does not
// read is refused, and the fields read before it are freed (the sanitizer
// build reports one that is not).
TEST(DebugSnapshot, AnEntryWithAFieldThatDoesNotReadIsRefused)
{
    // A short path would fit in the string object itself and own no heap memory, so a field that
    // was not freed would go unreported.
    const std::string long_path = "src/a/path/long/enough/to/live/on/the/heap.py";
    WorkspaceSnapshot s;
    s.captured_at = "2027-01-03T00:00:00Z";
    s.files = {{long_path, "print(1)\n"}};
    s.skipped = {{long_path, 10, 20}};
    Baseline b;
    b.captured_at = s.captured_at;
    b.test_outcomes = {{"tests/test_long_enough_to_live_on_the_heap.py::test_one", true}};
    // Both documents must read while intact, or the refusals below could have a cause other than
    // the one field that is changed.
    ASSERT_TRUE(WorkspaceSnapshot::from_json(s.to_json()));
    ASSERT_TRUE(Baseline::from_json(b.to_json()));

    // (list, entry's field, a value of the wrong type)
    const std::tuple<const char*, const char*, Json> snapshot_cases[] = {
        {"files", "content", Json(1)}, {"skipped", "size", Json("ten")}, {"skipped", "mtime_ns", Json("now")}};
    for (const auto& [list, field, wrong] : snapshot_cases) {
        Json j = s.to_json();
        j[list][0][field] = wrong;
        EXPECT_FALSE(WorkspaceSnapshot::from_json(j)) << list << "." << field;
    }
    Json j = b.to_json();
    // Outcomes are stored as a list of entries with a passed field, not as an object keyed by test
    // name.
    j["test_outcomes"][0]["passed"] = "yes";
    EXPECT_FALSE(Baseline::from_json(j));
}

TEST(DebugSnapshot, WalkAndCompare)
{
    pelunox::test::TempDir dir;
    // The workspace is a subfolder, which leaves room in the same temporary folder for files that
    // lie outside it.
    fs::path root = dir.path() / "ws";
    write_text(root / "src/a.py", "alpha\n");
    write_text(root / "src/deep/b.py", "beta\n");
    write_text(dir.path() / "outside/c.py", "gamma\n");
    fs::create_directory_symlink(dir.path() / "outside", root / "linked");
    fs::create_symlink(root / "src/a.py", root / "a-link.py");
    const std::string odd_name = std::string("src/caf\xe9.txt");  // not UTF-8
    write_text(root / odd_name, "latin\n");

    // Links are not followed; a name that is not UTF-8 is kept in its
    // lossy form.
    WorkspaceSnapshot s = snapshot_workspace(root);
    EXPECT_EQ(paths_of(s), (std::vector<std::string>{"src/a.py", "src/caf\uFFFD.txt", "src/deep/b.py"}));
    // The lossy name has to come out the same on both walks, or the untouched file would be
    // reported as changed.
    EXPECT_TRUE(changed_files(root, s).empty());

    // An edit that keeps the size is seen; so is a link replacing a file.
    write_text(root / "src/a.py", "ALPHA\n");
    fs::remove(root / "src/deep/b.py");
    // The path still leads to a readable file, but since links are not followed, the stored b.py
    // counts as changed.
    fs::create_symlink(dir.path() / "outside/c.py", root / "src/deep/b.py");
    EXPECT_EQ(changed_files(root, s), (std::vector<std::string>{"src/a.py", "src/deep/b.py"}));
}

TEST(DebugSnapshot, FileCap)
{
    pelunox::test::TempDir dir;
    // The files are spread over 100 folders, so the cap is tested on the whole tree and not on a
    // single folder.
    for (size_t i = 0; i < kMaxSnapshotFiles; ++i)
        write_text(dir.path() / fmt::format("d{}/f{}.txt", i % 100, i), "x");
    WorkspaceSnapshot full = snapshot_workspace(dir.path());
    EXPECT_EQ(full.files.size(), kMaxSnapshotFiles);
    // Reaching the cap exactly is not truncation; the flag is set once a file has been left out.
    EXPECT_FALSE(full.truncated);
    write_text(dir.path() / "one-more.txt", "x");
    WorkspaceSnapshot over = snapshot_workspace(dir.path());
    EXPECT_EQ(over.files.size(), kMaxSnapshotFiles);
    EXPECT_TRUE(over.truncated);
    // In a truncated snapshot a file without an entry is not necessarily new, so changed_files
    // must not report it as one.
    EXPECT_TRUE(changed_files(dir.path(), over).empty());  // the file past the cap did not change
}

// A small Python project: add() is wrong, so test_add fails and
// test_zero passes.
struct PyProject {
    // Members are initialised in the order they are declared: root needs dir, and store needs
    // both. Moving one above what it uses would read an object that does not exist yet.
    pelunox::test::TempDir dir;
    fs::path root = dir.path() / "calc";
    DebugStore store = DebugStore::for_workspace(dir.path() / "data", root);
    Toolchain toolchain;

    PyProject()
    {
        // The pythonpath setting puts the project root on the import path, so the tests in tests/
        // can import calc.
        write_text(root / "pyproject.toml",
                   "[project]\nname = \"calc\"\nversion = \"0\"\n\n[tool.pytest.ini_options]\npythonpath = [\".\"]\n");
        // The subtraction gives add(2, 3) = -1 where 5 is expected, but add(0, 0) = 0 is right
        // either way.
        write_text(root / "calc.py", "def add(a, b):\n    return a - b\n");
        write_text(root / "tests/test_calc.py", "from calc import add\n\n\ndef test_add():\n    assert add(2, 3) == 5\n\n\n"
                                                "def test_zero():\n    assert add(0, 0) == 0\n");
        write_text(root / "tests/data/blob.bin", std::string("\x00\xff\x00", 3));
        // Detection looks at the folder, so it has to come after the project files are written.
        toolchain = detect(root);
        toolchain.diag.reset();  // no linter here
    }
};

TEST(DebugReferee, VerdictsOnARealProject)
{
    PyProject p;
    // The store is still empty, so this call captures the baseline and snapshot itself and fails
    // with the flag for a missing baseline. The later calls in this test are measured against that
    // capture.
    VerifyVerdict first = verify_fix(p.store, p.toolchain, p.root);
    EXPECT_FALSE(first.passed);
    EXPECT_EQ(first.audit_flags, std::vector<std::string>{std::string(kNoBaselineFlag)});
    EXPECT_TRUE(fs::exists(p.store.baseline_path()));
    EXPECT_TRUE(fs::exists(p.store.snapshot_path()));
    auto baseline = Baseline::from_json(*p.store.read_json(p.store.baseline_path()));
    ASSERT_TRUE(baseline);
    ASSERT_EQ(baseline->issues.clusters.size(), 1u);
    EXPECT_EQ(baseline->issues.clusters[0].title, "tests/test_calc.py::test_add");
    // pytest exits with 1 when the tests ran and some of them failed, as opposed to an error in
    // running them.
    EXPECT_EQ(baseline->exit_code, 1);

    // Nothing fixed yet: FAIL even though nothing regressed.
    EXPECT_FALSE(verify_fix(p.store, p.toolchain, p.root).passed);

    write_text(p.root / "calc.py", "def add(a, b):\n    return a + b\n");
    VerifyVerdict fixed = verify_fix(p.store, p.toolchain, p.root);
    EXPECT_TRUE(fixed.passed) << fixed.summary();
    EXPECT_EQ(fixed.summary(), "VERIFY: PASS \u2014 1 fixed, 0 regressed, 0 new failures\nchanged files:\ncalc.py\n"
                               "  FIXED [test-failure] tests/test_calc.py::test_add (tests/test_calc.py)");

    // Swallowing an error, editing a test, breaking a passing test.
    write_text(p.root / "calc.py",
               "def add(a, b):\n    try:\n        return a + b\n    except Exception as e:\n        return 0\n");
    // Both tests still pass with this code, as the try block returns the right sum. The hard audit
    // flag alone turns the verdict to a failure.
    VerifyVerdict swallowed = verify_fix(p.store, p.toolchain, p.root);
    EXPECT_EQ(swallowed.audit_flags, std::vector<std::string>{"swallowed error (hard): calc.py"});
    EXPECT_FALSE(swallowed.passed);

    // Python reads this as (a + b) if a, else (b + 1). So add(2, 3) = 5 still passes, add(0, 0) =
    // 1 breaks test_zero, and add(1, 1) = 2 fails test_new, which wants 3. The name
    // exception_count must not set off the swallowed error flag.
    write_text(p.root / "calc.py", "def add(a, b):\n    exception_count = 0\n    return a + b if a else b + 1\n");
    write_text(p.root / "tests/test_calc.py", "from calc import add\n\n\ndef test_add():\n    assert add(2, 3) == 5\n\n\n"
                                              "def test_zero():\n    assert add(0, 0) == 0\n\n\ndef test_new():\n"
                                              "    assert add(1, 1) == 3\n");
    VerifyVerdict broken = verify_fix(p.store, p.toolchain, p.root);
    // Adding a test is flagged too, although the existing assertions are unchanged.
    EXPECT_EQ(broken.audit_flags, std::vector<std::string>{"test-file edit (hard): tests/test_calc.py"});
    // pytest -q names only failing tests, so the baseline knows of no
    // passing one: a test that breaks shows as new, not as regressed.
    EXPECT_TRUE(broken.regressed.empty());
    ASSERT_EQ(broken.new_failures.size(), 2u);
    EXPECT_EQ(broken.new_failures[0].title, "tests/test_calc.py::test_zero");
    EXPECT_EQ(broken.new_failures[1].title, "tests/test_calc.py::test_new");
    EXPECT_FALSE(broken.passed);
}

TEST(DebugReferee, ARustProjectFixedAndProved)
{
    pelunox::test::TempDir dir;
    fs::path root = dir.path() / "calc";
    write_text(root / "Cargo.toml", "[package]\nname = \"calc\"\nversion = \"0.1.0\"\nedition = \"2021\"\n");
    // The tests live in the same file as the code. Both versions of lib.rs append this same text,
    // so only the body of add differs, and the edit must not fail as a change to a test file.
    const std::string tests = "\n#[cfg(test)]\nmod tests {\n    use super::*;\n\n    #[test]\n    fn adds() {\n"
                              "        assert_eq!(add(2, 3), 5);\n    }\n}\n";
    write_text(root / "src/lib.rs", "pub fn add(a: i32, b: i32) -> i32 {\n    a - b\n}\n" + tests);
    DebugStore store = DebugStore::for_workspace(dir.path() / "data", root);
    Toolchain toolchain = detect(root);
    ASSERT_EQ(toolchain.language, Language::rust);

    // The baseline is captured here while add is still wrong, so the first verify_fix has
    // something to compare with and can pass.
    Baseline b = capture_baseline(store, toolchain, root);
    ASSERT_EQ(b.issues.clusters.size(), 1u) << b.to_json().dump();
    EXPECT_EQ(b.issues.clusters[0].title, "tests::adds");
    write_text(root / "src/lib.rs", "pub fn add(a: i32, b: i32) -> i32 {\n    a + b\n}\n" + tests);
    VerifyVerdict v = verify_fix(store, toolchain, root);
    EXPECT_TRUE(v.passed) << v.summary();
    EXPECT_EQ(v.changed_files, std::vector<std::string>{"src/lib.rs"});  // target/ is build output
}

TEST(DebugReferee, AStoreOfAnotherFormIsSetAsideNotLost)
{
    PyProject p;
    // A baseline in a form this engine does not write.
    const std::string other = R"({"captured_at":"2026-01-01T00:00:00Z","report":{"issues":[]},"test_outcomes":{}})";
    // The text is valid JSON, so it parses, and it is only as a Baseline that it cannot be read.
    write_text(p.store.baseline_path(), other);
    VerifyVerdict v = verify_fix(p.store, p.toolchain, p.root);
    EXPECT_EQ(v.audit_flags, std::vector<std::string>{std::string(kNoBaselineFlag)});
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(p.store.dir()))
        if (e.path().filename().string().starts_with("baseline.json.corrupt-"))
            aside.push_back(e.path());
    // Exactly one file is set aside, and its text is unchanged, so the earlier data can still be
    // recovered by hand.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_text(aside[0]), other);
    EXPECT_TRUE(Baseline::from_json(*p.store.read_json(p.store.baseline_path())));  // captured anew
}

TEST(DebugReferee, TestPathsByWholeComponents)
{
    // Either a folder name such as tests or test_data, or a pattern in the file name such as a
    // test_ prefix or a .spec. part, is enough.
    for (const char* p : {"tests/test_math.py", "pkg/__tests__/a.js", "test_x.py", "src/a_test.go", "a.spec.ts",
                          "b.test.js", "MathTest.java", "x/test_data/f.txt"})
        EXPECT_TRUE(is_test_path(p)) << p;
    // latest_results contains test_, and contest and attest end in test, so a plain substring
    // search would wrongly accept them. The file under node_modules has a test name but belongs to
    // a dependency, so it does not count.
    for (const char* p : {"src/latest_results.py", "contest/a.py", "node_modules/pkg/test_x.js", "attest.py"})
        EXPECT_FALSE(is_test_path(p)) << p;
}

}  // namespace
}  // namespace pelunox::debug::referee
