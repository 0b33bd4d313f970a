// The office board and the archive from workflows, node and interaction
// forms, on the real room store: notes, task cards and events with their
// author strings, archive moves and copies with the workspace confinement,
// and the interaction records a run keeps under "<node>.interactions".

#include <unistd.h>

#include <gtest/gtest.h>

#include "groups/group_store.hpp"
#include "support/temp_dir.hpp"
#include "workflow_nodes/nodes_world.hpp"

namespace pelunox::workflow_engine::test {
namespace {

TEST(Board, TasksAndEvents)
{
    NodesWorld w;
    w.room("b1", {});
    // The title is templated and trimmed: " Pay ${who} " with who = Ann is stored as "Pay Ann".
    Json task = w.result_of(make_node("t", "act.group.task",
                                      {{"group", "${room}"}, {"title", " Pay ${who} "}, {"priority", "${p}"},
                                       {"due", "Friday"}}),
                            {{"room", "b1"}, {"who", "Ann"}});
    ASSERT_EQ(task["ok"], true) << task.dump();
    EXPECT_EQ(task["kind"], "task");
    EXPECT_EQ(task["group"], "b1");
    // The card is read back from the store, so the checks cover what was saved and not just what
    // the node reported. The ok check above must come first, as a failed result has no task id to
    // look up.
    auto card = *w.app->groups().lock()->get_task("b1", task["task_id"].get<std::string>());
    EXPECT_EQ(card.title, "Pay Ann");
    EXPECT_EQ(card.priority, "${p}");  // not templated
    EXPECT_EQ(card.status, "open");
    EXPECT_EQ(card.requester, "workflow:t");
    EXPECT_EQ(card.created_by, "workflow:t");
    EXPECT_EQ(card.due, "Friday");
    Json second = w.result_of(make_node("t", "act.group.task", {{"group", "b1"}, {"title", "x"}, {"priority", 3}}));
    EXPECT_NE(second["task_id"], task["task_id"]);
    // A priority that is no text falls back to "normal", unlike the unknown text above, which is
    // stored as it came.
    EXPECT_EQ(w.app->groups().lock()->get_task("b1", second["task_id"].get<std::string>())->priority, "normal");

    // The participants are one text split at commas; each piece is trimmed and blank ones are
    // dropped, so five pieces give three names.
    Json event = w.result_of(make_node("e", "act.group.event", {{"group", "b1"}, {"title", "Review"},
                                                                {"start", "2026-08-21T10:00"},
                                                                {"participants", "Ann, ,Bob,,Cy "}}));
    ASSERT_EQ(event["ok"], true) << event.dump();
    auto stored = *w.app->groups().lock()->get_event("b1", event["event_id"].get<std::string>());
    EXPECT_EQ(stored.participants, (std::vector<std::string>{"Ann", "Bob", "Cy"}));
    EXPECT_EQ(stored.created_by, "workflow:e");

    struct Row {
        const char* kind;
        Json extra;
        std::string error;
    };
    // Each row fails for one reason. The group is matched exactly, so " b1" with its leading space
    // is not found although b1 exists, while titles and note content made only of spaces count as
    // missing.
    const Row failures[] = {
        {"act.group.task", {{"title", "x"}}, "node 'n' needs a group for the task"},
        {"act.group.task", {{"group", " b1"}, {"title", "x"}}, "group ' b1' not found"},
        {"act.group.task", {{"group", "../b1"}, {"title", "x"}}, "group '../b1' not found"},
        {"act.group.task", {{"group", "b1"}, {"title", "  "}}, "node 'n' needs a task title"},
        {"act.group.note", {}, "node 'n' needs a group for the note"},
        {"act.group.note", {{"group", "b1"}, {"content", " "}}, "node 'n' needs note content"},
        {"act.group.event", {{"group", "b1"}, {"title", "x"}}, "node 'n' needs an event title + start"},
        {"act.group.event", {{"group", "b1"}, {"title", "x"}, {"start", "tomorrow"}},
         "event start must be a date/datetime like 2026-08-21T10:00"},
    };
    for (const auto& row : failures) {
        SCOPED_TRACE(row.error);
        Json result = w.result_of(make_node("n", row.kind, row.extra));
        EXPECT_EQ(result["ok"], false);
        EXPECT_EQ(result["error"], row.error);
    }
}

TEST(Board, NotesAppendReplaceAndRevive)
{
    NodesWorld w;
    w.room("b1", {});
    // Every note is written by a node with the id n, which is where the author "workflow:n" below
    // comes from.
    auto note = [&](Json extra) {
        extra["group"] = "b1";
        return w.result_of(make_node("n", "act.group.note", std::move(extra)));
    };
    auto content = [&](const std::string& id) { return w.app->groups().lock()->get_note("b1", id)->content; };
    // An id the room does not have yet is used as given for the new note, so later calls can
    // address it as n1.
    ASSERT_EQ(note({{"note", "n1"}, {"title", "Log"}, {"content", "a"}})["note_id"], "n1");
    note({{"note", "n1"}, {"content", "b"}});
    EXPECT_EQ(content("n1"), "a\nb");
    EXPECT_EQ(w.app->groups().lock()->get_note("b1", "n1")->title, "");  // the title is always replaced
    // The mode is case-sensitive: "Write" is not "write", so this call appends. Its trailing
    // newline then serves as the separator for the next append, and no blank line appears between
    // c and d.
    note({{"note", "n1"}, {"content", "c\n"}, {"mode", "Write"}});
    note({{"note", "n1"}, {"content", "d"}});
    EXPECT_EQ(content("n1"), "a\nb\nc\nd");
    // Only the exact word "write" replaces the whole content.
    note({{"note", "n1"}, {"content", "fresh"}, {"mode", "write"}});
    EXPECT_EQ(content("n1"), "fresh");
    EXPECT_EQ(w.app->groups().lock()->get_note("b1", "n1")->updated_by, "workflow:n");

    // No id, a blank one, or a "note" that is no text (with "note_id" set):
    // a new note each time.
    for (Json extra : {Json{{"content", "x"}}, Json{{"note", "  "}, {"content", "x"}},
                       Json{{"note", 7}, {"note_id", "n1"}, {"content", "x"}}}) {
        std::string id = note(extra)["note_id"];
        EXPECT_NE(id, "n1");
        EXPECT_EQ(content(id), "x");
    }
    // A deleted note comes back when it is written.
    ASSERT_TRUE(w.app->groups().lock()->delete_note("b1", "n1", "admin"));
    // Deleting only marks the note, and its record can still be fetched; writing to the same id
    // clears the mark.
    note({{"note", "n1"}, {"content", "back"}});
    EXPECT_FALSE(w.app->groups().lock()->get_note("b1", "n1")->deleted);
}

TEST(Board, ArchiveMovesCopiesAndStaysInTheWorkspace)
{
    NodesWorld w;
    w.room("b1", {});
    ChannelPeer::write(w.ws_dir / "docs" / "a.txt", "alpha");
    // The source is templated before it is resolved, giving docs/a.txt inside the workspace.
    Json filed = w.result_of(make_node("f", "act.archive", {{"source", "docs/${name}"}, {"category", "reports"},
                                                            {"group", "b1"}}),
                             {{"name", "a.txt"}});
    ASSERT_EQ(filed["ok"], true) << filed.dump();
    const std::string summary = filed["summary"];
    EXPECT_TRUE(summary.starts_with("\U0001F5C4\uFE0F Archived `")) << summary;
    EXPECT_NE(summary.find("a.txt"), std::string::npos) << summary;
    EXPECT_FALSE(fs::exists(w.ws_dir / "docs" / "a.txt"));
    // The search goes through the whole category folder because the test does not fix the folders
    // below it. Exactly one hit shows that the file was filed and not duplicated.
    size_t archived = 0;
    for (const auto& e : fs::recursive_directory_iterator(w.ws_dir / "archive" / "reports"))
        archived += e.path().filename() == "a.txt";
    EXPECT_EQ(archived, 1u);
    // The room's index note names the filing with the node's origin.
    bool noted = false;
    // The origin here carries the workflow id as well as the node id, unlike the author of a board
    // note, which names the node alone.
    for (const auto& n : w.app->groups().lock()->list_notes("b1"))
        noted |= n.updated_by == "workflow:wf:f" && n.content.find("a.txt") != std::string::npos;
    EXPECT_TRUE(noted);

    // Across file systems the document is copied (the archive folder lives
    // on the machine's memory file system here) and the source removed.
    struct ShmDir {
        // mkdtemp replaces the trailing X characters in place, so the path must be a writable
        // string, and afterwards it holds the real folder name.
        std::string path = "/dev/shm/pelunox-archive-XXXXXX";
        ShmDir() { EXPECT_TRUE(::mkdtemp(path.data())); }
        // Runs also when a failed ASSERT leaves the test early, so nothing stays behind in shared
        // memory.
        ~ShmDir() { fs::remove_all(path); }
    } shm;
    // Without a category the document goes to "misc", so linking that name to the other file
    // system sends the next filing across. The link needs the archive folder to exist, which the
    // first filing has seen to.
    fs::create_symlink(shm.path, w.ws_dir / "archive" / "misc");
    ChannelPeer::write(w.ws_dir / "b.txt", "beta");
    // "path" is read when "source" is absent, and a group is not required.
    filed = w.result_of(make_node("f", "act.archive", {{"path", "b.txt"}}));
    ASSERT_EQ(filed["ok"], true) << filed.dump();
    EXPECT_FALSE(fs::exists(w.ws_dir / "b.txt"));

    // Sources outside the workspace, also through a link, are refused and
    // stay where they are.
    pelunox::test::TempDir outside;
    ChannelPeer::write(outside.path() / "secret.txt", "s");
    // The link itself lies inside the workspace and only its target is outside, so a check on the
    // written path alone would let it through.
    fs::create_symlink(outside.path() / "secret.txt", w.ws_dir / "link.txt");
    for (const std::string& source : {(outside.path() / "secret.txt").string(), std::string("link.txt"),
                                      std::string("../") + (outside.path() / "secret.txt").string()}) {
        SCOPED_TRACE(source);
        filed = w.result_of(make_node("f", "act.archive", {{"source", source}}));
        EXPECT_EQ(filed["ok"], false);
        EXPECT_EQ(filed["kind"], "archive");
    }
    EXPECT_TRUE(fs::exists(outside.path() / "secret.txt"));
    // "source" present but no text: "path" is not read.
    filed = w.result_of(make_node("f", "act.archive", {{"source", 3}, {"path", "b.txt"}}));
    // The error tells the two cases apart: had "path" been used, the complaint would concern
    // b.txt, which was already moved away above.
    EXPECT_EQ(filed["error"], "source path is required");
}

TEST(Board, InteractionsAreRecordedUnderTheNode)
{
    NodesWorld w;
    w.room("b1", {});
    ChannelPeer::write(w.ws_dir / "c.txt", "gamma");
    auto step = make_node("step", "route.parallel");
    // Builds one interaction; hooks are enabled unless the last argument says otherwise.
    auto hook = [](std::string id, std::string kind, Json config, bool enabled = true) {
        models::NodeInteraction i;
        i.id = std::move(id);
        i.kind = std::move(kind);
        i.config = std::move(config);
        i.enabled = enabled;
        return i;
    };
    // The list mixes hooks that work with ones that fail, so that a failure in the middle is seen
    // not to stop those after it. The blank workspace of i5 must act as if none were given.
    step.interactions = {
        hook("i1", "task", {{"group", "b1"}, {"title", "Follow up ${who}"}}),
        hook("i2", "note", {{"group", "b1"}, {"note", "log"}, {"content", "ran"}}),
        hook("i3", "event", {{"group", "b1"}, {"title", "x"}, {"start", "soon"}}),
        hook("off", "task", {{"group", "b1"}, {"title", "never"}}, false),
        hook("i4", "Note", Json::object()),
        hook("i5", "archive", {{"source", "c.txt"}, {"workspace", "  "}}),
        hook("i6", "archive", Json::object()),
    };
    auto run = w.run(chain("wf", {make_node("s", "start.on_demand"), step}), {{"who", "Ann"}});
    // The run succeeds although i3, i4 and i6 fail, because a failed interaction is only recorded.
    ASSERT_EQ(run.status, models::RunStatus::Success);
    const Json& records = run.context["step.interactions"];
    // Seven hooks give six records: the disabled one leaves no trace, not even a skipped entry.
    ASSERT_EQ(records.size(), 6u) << records.dump();
    std::vector<std::string> ids;
    for (const auto& r : records)
        ids.push_back(r["id"]);
    // Records keep the order in which the hooks are listed, which the checks by position below
    // rely on.
    EXPECT_EQ(ids, (std::vector<std::string>{"i1", "i2", "i3", "i4", "i5", "i6"}));
    ASSERT_EQ(records[0]["result"]["ok"], true);
    auto card = *w.app->groups().lock()->get_task("b1", records[0]["result"]["task_id"].get<std::string>());
    EXPECT_EQ(card.title, "Follow up Ann");
    // A card made by an interaction has the workflow and node ids in its creator but only the node
    // id in its requester; a card made by a task node has the short form in both.
    EXPECT_EQ(card.created_by, "workflow:wf:step");
    EXPECT_EQ(card.requester, "workflow:step");
    EXPECT_EQ(w.app->groups().lock()->get_note("b1", "log")->updated_by, "workflow:wf:step");
    EXPECT_EQ(records[2]["result"]["error"], "event start must be a date/datetime like 2026-08-21T10:00");
    EXPECT_EQ(records[3]["kind"], "Note");
    // The whole result is compared, so an extra key would fail too. The kind is echoed as written,
    // since "Note" does not match "note".
    EXPECT_EQ(records[3]["result"], (Json{{"ok", false}, {"kind", "Note"}, {"error", "unknown interaction kind 'Note'"}}));
    EXPECT_EQ(records[4]["result"]["ok"], true) << records[4].dump();
    EXPECT_EQ(records[5]["result"]["error"], "source path is required");
    // The node kept its route: the run went on to its end.
    EXPECT_EQ(run.context["step.result"], "parallel");
}

}  // namespace
}  // namespace pelunox::workflow_engine::test
