// The workflow store on real files: drafts, publishing, the disabled flag,
// deleting, finding the owner, run records and the run index.

#include <gtest/gtest.h>

#include <thread>

#include "support/temp_dir.hpp"
#include "workflows/file_names.hpp"
#include "workflows/waits.hpp"
#include "workflows/workflow_store.hpp"

using namespace pelunox;
using models::Workflow;
using pelunox::test::read_text;
using pelunox::test::TempDir;
using pelunox::test::write_text;
using workflows::WorkflowStore;
namespace fs = std::filesystem;

namespace {

// Runs WorkflowStore on a fresh temporary folder in each test and checks both what its methods
// return and what is left on disk. Drafts, published copies, waits and run records are separate
// files, so the tests often write or delete one directly and see how the store reads the rest.
// valid_wf makes a small document that publish accepts; it sets the id after parsing, so even an
// id with a slash or a NUL byte needs no JSON escaping. The last test checks which stores share
// the caches behind their listings.
Workflow valid_wf(const std::string& id)
{
    auto wf = Workflow::parse(R"({"id":"","nodes":[{"id":"s","kind":"start.on_demand","routes":["done"]}]})");
    wf->id = id;
    return std::move(*wf);
}

// Workspace and workflow id are set apart because deleting a workflow must match both before it
// drops a wait.
models::WaitingRecord waiting(const std::string& run, const std::string& ws, const std::string& wf_id)
{
    models::WaitingRecord r;
    r.run_id = run;
    r.workspace = ws;
    r.workflow = valid_wf(wf_id);
    r.wait_kind = "wait.delay";
    r.deadline_iso = "2030-01-01T00:00:00+00:00";
    return r;
}

}  // namespace

TEST(WorkflowStore, DraftsListSortedByDocumentIdSkippingBadFiles)
{
    TempDir dir;
    WorkflowStore store(dir.path());
    // A workspace whose folder does not exist yet lists as empty, not as an error.
    EXPECT_TRUE(store.list_drafts("ws").empty());
    ASSERT_TRUE(store.save_draft("ws", valid_wf("b")));
    write_text(store.drafts_dir("ws") / "zz.json", R"({"id":"a"})");  // listed under its own id
    write_text(store.drafts_dir("ws") / "bad.json", "{");
    // A file the strict reader refuses is left out without spoiling the listing. The next file
    // holds a good document but is left out too, as only the lower-case `.json` ending counts for
    // drafts.
    write_text(store.drafts_dir("ws") / "dup.json", R"({"id":"c","id":"d"})");
    write_text(store.drafts_dir("ws") / "upper.JSON", R"({"id":"e"})");
    auto drafts = store.list_drafts("ws");
    ASSERT_EQ(drafts.size(), 2u);
    // Sorted by the id inside: by file name, b.json would come before zz.json.
    EXPECT_EQ(drafts[0].id, "a");
    EXPECT_EQ(drafts[1].id, "b");
    EXPECT_EQ(read_text(store.drafts_dir("ws") / "b.json"), valid_wf("b").to_pretty());
    EXPECT_EQ(store.get_draft("ws", "b")->id, "b");
    EXPECT_FALSE(store.get_draft("ws", "nope"));
}

TEST(WorkflowStore, PublishValidatesAndWritesNewVersionEachTime)
{
    TempDir dir;
    WorkflowStore store(dir.path());
    Workflow bad = valid_wf("w");
    // Removing the only node breaks two rules at once. The message names both, joined by "; ", so
    // validation does not stop at the first problem.
    bad.nodes.clear();
    auto refused = store.publish("ws", bad, {}, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "workflow has no nodes; workflow has no start node");
    // Validation comes before any write: a refused publish does not even make the folder.
    EXPECT_FALSE(fs::exists(store.published_dir("ws")));

    auto v1 = store.publish("ws", valid_wf("w"), {}, {});
    auto v2 = store.publish("ws", valid_wf("w"), {}, {});
    ASSERT_TRUE(v1 && v2);
    // The same content published twice still gets two versions, so the version cannot be derived
    // from the document alone. The second replaces the first in w.json.
    EXPECT_NE(*v1, *v2);
    EXPECT_EQ(v2->size(), 12u);
    auto p = store.get_published("ws", "w");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->version, *v2);
    EXPECT_EQ(read_text(store.published_dir("ws") / "w.json"), p->to_pretty());
    EXPECT_FALSE(store.get_draft("ws", "w"));  // the draft is not touched
}

TEST(WorkflowStore, DisabledFlagFollowsWhicheverCopiesExist)
{
    TempDir dir;
    WorkflowStore store(dir.path());
    int refreshes = 0;
    store.set_schedule_changed_hook([&] { ++refreshes; });

    ASSERT_TRUE(store.publish("ws", valid_wf("pub"), {}, {}));
    auto before = store.get_published("ws", "pub");
    ASSERT_TRUE(store.set_disabled("ws", "pub", true));
    auto after = store.get_published("ws", "pub");
    EXPECT_TRUE(after->doc.disabled);
    // Changing the flag rewrites the published file but is not a new publication: version and time
    // stay as they were.
    EXPECT_EQ(after->version, before->version);
    EXPECT_EQ(after->published_at, before->published_at);
    // The flag is written only to copies that exist; no draft appears for a workflow that had
    // none.
    EXPECT_FALSE(store.get_draft("ws", "pub"));

    ASSERT_TRUE(store.save_draft("ws", valid_wf("both")));
    ASSERT_TRUE(store.publish("ws", valid_wf("both"), {}, {}));
    Workflow draft = valid_wf("both");
    // Makes the two copies disagree: the draft says disabled, the published copy does not.
    draft.disabled = true;
    ASSERT_TRUE(store.save_draft("ws", draft));
    EXPECT_EQ(store.is_disabled("ws", "both"), false);  // the published copy speaks
    ASSERT_TRUE(store.set_disabled("ws", "both", true));
    EXPECT_EQ(store.is_disabled("ws", "both"), true);
    EXPECT_TRUE(store.get_draft("ws", "both")->disabled);

    auto missing = store.set_disabled("ws", "ghost", true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "workflow 'ghost' not found");
    EXPECT_FALSE(store.is_disabled("ws", "ghost"));
    // The hook runs twice in this whole test, which makes two publishes, two draft saves and three
    // calls of set_disabled, the last one refused. Calling the hook from one more place changes
    // this count.
    EXPECT_EQ(refreshes, 2);
}

TEST(WorkflowStore, DeleteRemovesBothCopiesAndOnlyThisWorkspacesWaits)
{
    TempDir dir;
    WorkflowStore store(dir.path());
    ASSERT_TRUE(store.publish("ws", valid_wf("w"), {}, {}));
    ASSERT_TRUE(store.save_draft("ws", valid_wf("w")));
    // Of the three waits only r1 has both the workspace and the workflow id that are deleted
    // below. r2 differs in the workspace and r3 in the workflow.
    ASSERT_TRUE(workflows::waits::save(dir.path(), waiting("r1", "ws", "w")));
    ASSERT_TRUE(workflows::waits::save(dir.path(), waiting("r2", "other", "w")));
    ASSERT_TRUE(workflows::waits::save(dir.path(), waiting("r3", "ws", "x")));
    ASSERT_TRUE(store.begin_run(valid_wf("w"), "run1", "2025-01-01T00:00:00+00:00", "on_demand"));

    // Despite its name the call removes the published copy as well, along with the waits of this
    // workflow in this workspace.
    ASSERT_TRUE(store.delete_draft("ws", "w"));
    EXPECT_FALSE(store.get_draft("ws", "w"));
    EXPECT_FALSE(store.get_published("ws", "w"));
    std::vector<std::string> left;
    for (const auto& r : workflows::waits::list(dir.path()))
        left.push_back(r.run_id);
    // Sorted first so that the check does not depend on the order in which waits are listed.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"r2", "r3"}));
    EXPECT_TRUE(store.get_run("w", "run1"));  // run records stay

    // Neither copy is left, so a second delete reports the workflow as not found instead of
    // succeeding quietly.
    auto again = store.delete_draft("ws", "w");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "workflow 'w' not found");
}

TEST(WorkflowStore, AllPublishedAndOwner)
{
    TempDir dir;
    WorkflowStore store(dir.path());
    EXPECT_TRUE(store.all_published().empty());
    ASSERT_TRUE(store.save_draft("a-draft", valid_wf("w")));
    // Without a published copy the draft decides the owner.
    EXPECT_EQ(store.find_owner_workspace("w"), "a-draft");
    ASSERT_TRUE(store.publish("b-pub", valid_wf("w"), {}, {}));
    // The published folder is read whatever the files are called, unlike drafts: this copy without
    // a `.json` ending is listed as a second workflow.
    write_text(store.published_dir("b-pub") / "left.tmp", read_text(store.published_dir("b-pub") / "w.json"));
    write_text(store.published_dir("b-pub") / "broken", "{");
    auto all = store.all_published();
    EXPECT_EQ(all.size(), 2u);  // the whole leftover file counts, the broken one does not
    // A published copy beats a draft, even though a-draft comes first by name.
    EXPECT_EQ(store.find_owner_workspace("w"), "b-pub");
    EXPECT_FALSE(store.find_owner_workspace("nope"));
}

TEST(WorkflowStore, IdsThatAreNotSingleNamesAreRefusedAndTouchNothing)
{
    TempDir dir;
    // The root is left uncreated, so that a single file or folder made by a refused call shows up
    // at the end.
    fs::path root = dir.path() / "data";
    WorkflowStore store(root);
    // The length is given for the name with the NUL byte; built from the literal alone the string
    // would end at the NUL and be the valid name "a".
    const std::string bad_ids[] = {"", ".", "..", "a/b", "a\\b", "a:b", std::string("a\0b", 3), "../x"};
    for (const auto& id : bad_ids) {
        EXPECT_FALSE(workflows::is_single_name(id)) << id;
        Workflow wf = valid_wf(id);
        EXPECT_FALSE(store.save_draft("ws", wf)) << id;
        // The same rule holds for workspace, workflow and run ids, since each becomes part of a
        // path. The calls below put the bad name in each of these places in turn.
        EXPECT_FALSE(store.save_draft(id, valid_wf("w"))) << id;
        EXPECT_FALSE(store.publish(id, valid_wf("w"), {}, {})) << id;
        EXPECT_FALSE(store.delete_draft("ws", id)) << id;
        EXPECT_FALSE(store.set_disabled(id, "w", true)) << id;
        EXPECT_FALSE(store.get_draft(id, "w")) << id;
        EXPECT_FALSE(store.begin_run(valid_wf("w"), id, "t", "x")) << id;
        EXPECT_FALSE(store.begin_run(wf, "r", "t", "x")) << id;
        EXPECT_TRUE(store.list_runs(id).empty()) << id;
        // Reading a report has no error to return; a refused name looks the same as a missing
        // report.
        EXPECT_EQ(store.get_report("w", id), "") << id;
        EXPECT_FALSE(store.write_report("w", id, "x")) << id;
        EXPECT_FALSE(workflows::waits::path_for(root, id)) << id;
        EXPECT_FALSE(workflows::waits::save(root, waiting(id, "ws", "w"))) << id;
        EXPECT_FALSE(workflows::waits::load(root, id)) << id;
        workflows::waits::remove(root, id);
    }
    EXPECT_FALSE(fs::exists(root));
    // The parent folder must be empty too, which also catches a write that climbed out of the root
    // through `..`.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
    // Dots are refused only as the whole name `.` or `..`; inside or at the front of a longer name
    // they are fine, as are dashes and spaces.
    for (const char* good : {"a.b", "-x", "w 1", ".hidden"})
        EXPECT_TRUE(workflows::is_single_name(good)) << good;
}

TEST(WorkflowRuns, ListMergesRecordFilesAndIndexOnlyLines)
{
    TempDir dir;
    WorkflowStore store(dir.path());
    EXPECT_TRUE(store.list_runs("w").empty());
    Workflow wf = valid_wf("w");
    // The second character of the id becomes the seconds: r3 starts at 00:00:03. The times tell
    // below which index line was used.
    for (const char* id : {"r1", "r2", "r3", "r4"})
        ASSERT_TRUE(store.begin_run(wf, id, std::string("2025-01-01T00:00:0") + id[1] + "+00:00", "on_demand"));
    ASSERT_TRUE(store.begin_run(wf, "r2", "2025-01-02T00:00:00+00:00", "on_demand"));  // resumed
    fs::path runs = store.runs_dir("w");
    fs::remove(runs / "r1.json");
    // Without their records r1 and r2 can be listed only from the index, where r2 now has two
    // lines.
    fs::remove(runs / "r2.json");
    write_text(runs / "r4.json", R"({"id":7,"status":"odd"})");  // listed, hides nothing
    {
        std::ofstream idx(runs / "index.jsonl", std::ios::app);
        // Neither line may appear in the listing: the first is not JSON and the second has a
        // number for its id. The block closes the stream, so both are on disk before the listing
        // reads the index.
        idx << "not json\n" << R"({"id":5})" << "\r\n";
    }
    auto runs_list = store.list_runs("w");
    std::vector<std::string> got;
    for (const auto& v : runs_list)
        got.push_back(v.contains("started_at") ? v["id"].dump() + "@" + v["started_at"].get<std::string>()
                                               : v["id"].dump());
    // Runs known only from the index come first, in index order. r2 stands after r4 with its time
    // of 2 January, so its last line counts. r4 is shown from the index because its record now has
    // the id 7, which hides no line. The records follow, r4.json before r3.json, and the index
    // line of r3 is hidden by its record.
    EXPECT_EQ(got, (std::vector<std::string>{
                       R"("r1"@2025-01-01T00:00:01+00:00)", R"("r4"@2025-01-01T00:00:04+00:00)",
                       R"("r2"@2025-01-02T00:00:00+00:00)", "7", R"("r3"@2025-01-01T00:00:03+00:00)"}));
    EXPECT_EQ(runs_list[0]["status"], "running");
    // Checks the exact text of an index line, including the order of its members.
    EXPECT_EQ(runs_list[0].dump(), R"({"id":"r1","workflow_id":"w","status":"running","cost":0.0,"started_at":"2025-01-01T00:00:01+00:00"})");
}

TEST(WorkflowRuns, RecordRoundTripAndReports)
{
    TempDir dir;
    WorkflowStore store(dir.path());
    ASSERT_TRUE(store.begin_run(valid_wf("w"), "r1", "2025-01-01T00:00:00+00:00", "schedule"));
    auto run = store.get_run("w", "r1");
    ASSERT_TRUE(run);
    // A new record already has every member: the end time and the error are written as null, not
    // left out. The version is empty because the document passed in was never published.
    EXPECT_EQ(read_text(store.runs_dir("w") / "r1.json"), R"({
  "id": "r1",
  "workflow_id": "w",
  "version": "",
  "trigger": {
    "kind": "schedule"
  },
  "status": "running",
  "context": {},
  "hops": [],
  "cost": 0.0,
  "started_at": "2025-01-01T00:00:00+00:00",
  "finished_at": null,
  "error": null,
  "transcripts": {}
})");
    run->status = models::RunStatus::Success;
    run->hops.push_back({"s", "done", "2025-01-01T00:00:01+00:00"});
    run->finished_at = "2025-01-01T00:00:02+00:00";
    // Replaces the record written by begin_run; the run read back must equal the one in memory,
    // hop and end time included.
    ASSERT_TRUE(store.finish_run(*run));
    auto back = store.get_run("w", "r1");
    EXPECT_EQ(back->to_json(), run->to_json());

    write_text(store.runs_dir("w") / "r2.json", R"({"id":"r2","workflow_id":"w","version":"","trigger":{},
        "status":"running","context":{},"hops":[],"cost":0})");  // no started_at
    // `started_at` is required, so the run is not returned at all. In r3 below the end time, error
    // and transcripts are missing and take empty values.
    EXPECT_FALSE(store.get_run("w", "r2"));
    write_text(store.runs_dir("w") / "r3.json", R"({"id":"r3","workflow_id":"w","version":"","trigger":{},
        "status":"error","context":{},"hops":[],"cost":0,"started_at":"t"})");
    auto r3 = store.get_run("w", "r3");
    ASSERT_TRUE(r3);
    EXPECT_FALSE(r3->finished_at);
    EXPECT_TRUE(r3->transcripts.empty());

    EXPECT_EQ(store.get_report("w", "r1"), "");
    ASSERT_TRUE(store.write_report("w", "r1", "# done\n"));
    EXPECT_EQ(store.get_report("w", "r1"), "# done\n");
    // The byte 0xff never occurs in valid UTF-8, and such a report reads as empty. The space after
    // it ends the hex escape, which would otherwise take in the letter b as a further digit.
    write_text(store.runs_dir("w") / "r2.report.md", "bad \xff byte");
    EXPECT_EQ(store.get_report("w", "r2"), "");
}

TEST(WorkflowRuns, BeginRunWithoutIndexWritesNoRecord)
{
    TempDir dir;
    WorkflowStore store(dir.path());
    fs::create_directories(store.runs_dir("w") / "index.jsonl");  // a folder where the index belongs
    // The index is written before the record. If it cannot be opened, begin_run fails with nothing
    // written, so there is never a record that the index does not know.
    auto r = store.begin_run(valid_wf("w"), "r1", "t", "on_demand");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().to_string().starts_with("cannot open index: ")) << r.error().to_string();
    EXPECT_FALSE(fs::exists(store.runs_dir("w") / "r1.json"));
}

TEST(WorkflowRuns, ConcurrentIndexAppendsLoseNoLine)
{
    TempDir dir;
    WorkflowStore store(dir.path());
    Workflow wf = valid_wf("w");
    constexpr int kPerThread = 200;
    // The tag keeps the ids of the two threads apart (a0, b0 and so on), so they share only the
    // index file.
    auto worker = [&](char tag) {
        for (int i = 0; i < kPerThread; ++i)
            ASSERT_TRUE(store.begin_run(wf, std::string(1, tag) + std::to_string(i), "t", "on_demand"));
    };
    std::thread a(worker, 'a'), b(worker, 'b');
    a.join();
    b.join();
    std::string index = read_text(store.runs_dir("w") / "index.jsonl");
    // One newline per run, 400 in all; a lost append would lower the count.
    EXPECT_EQ(std::count(index.begin(), index.end(), '\n'), 2 * kPerThread);
    // With the records gone the listing comes from the index alone. Two lines written into each
    // other would not parse and would be missing from the 400 expected below.
    for (const auto& f : fs::directory_iterator(store.runs_dir("w")))
        if (f.path().extension() == ".json")
            fs::remove(f.path());
    EXPECT_EQ(store.list_runs("w").size(), size_t(2 * kPerThread));  // every line parsed
}

// What a store keeps in memory belongs to its application: two applications
// in one process, each over its own data folder, list and drop their run
// files and published workflows without touching the other's; the copies of
// a store share its caches, and a store made without an application starts
// with empty caches of its own.
TEST(WorkflowStore, TwoApplicationsKeepTheirOwnListings)
{
    using namespace std::chrono_literals;
    TempDir one, two;
    // A settling time of zero lets files written just now be kept at once; with a longer one the
    // counts below could stay at zero.
    auto kept_one = std::make_shared<workflows::WorkflowCaches>(0ns);
    auto kept_two = std::make_shared<workflows::WorkflowCaches>(0ns);
    const WorkflowStore a(one.path(), kept_one), b(two.path(), kept_two);
    // Both stores use the same workspace, workflow and run names, so only the data folder and the
    // caches tell them apart.
    for (const WorkflowStore* store : {&a, &b}) {
        ASSERT_TRUE(store->publish("ws", valid_wf("w"), {}, {}));
        ASSERT_TRUE(store->begin_run(valid_wf("w"), "r1", "t", "on_demand"));
    }

    ASSERT_EQ(a.list_runs("w").size(), 1u);
    ASSERT_EQ(a.all_published().size(), 1u);
    EXPECT_GT(kept_one->runs.kept_bytes(), 0u);
    EXPECT_EQ(kept_one->published.kept_files(), 1u);
    // Listing through the first store filled only its own caches. Caches shared across the process
    // would already show something here.
    EXPECT_EQ(kept_two->runs.kept_bytes(), 0u);
    EXPECT_EQ(kept_two->published.kept_files(), 0u);

    ASSERT_EQ(b.list_runs("w").size(), 1u);
    ASSERT_EQ(b.all_published().size(), 1u);
    const std::size_t two_bytes = kept_two->runs.kept_bytes();
    EXPECT_GT(two_bytes, 0u);
    // Clearing the caches of one application must leave the other's byte and file counts as they
    // were.
    kept_one->runs.clear();
    kept_one->published.clear();
    EXPECT_EQ(kept_two->runs.kept_bytes(), two_bytes);
    EXPECT_EQ(kept_two->published.kept_files(), 1u);

    const WorkflowStore copy = b;
    // Compares the pointers: a copied store holds the same cache object, not a copy of its
    // contents.
    EXPECT_EQ(copy.caches(), kept_two);
    const WorkflowStore alone(two.path());
    EXPECT_NE(alone.caches(), kept_two);
    // Reading the same folder as b does not share b's caches. The store starts with nothing kept
    // and still finds the run on disk.
    EXPECT_EQ(alone.caches()->runs.kept_bytes(), 0u);
    EXPECT_EQ(alone.list_runs("w").size(), 1u);
}
