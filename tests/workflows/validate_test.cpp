// Validation: documents to the exact list of messages, in order.

#include <gtest/gtest.h>

#include "workflows/validate.hpp"

using namespace pelunox;
using V = std::vector<std::string>;

namespace {

// Builds a complete document from a fragment, validates it and hands back the messages in the
// order they were produced. The body supplies the members that follow the id, without outer
// braces. The default staff and channel lists are what the tables below count as known, so
// changing either one changes which rows expect a message.
V check(const std::string& body, const V& staff = {"s1"}, const V& channels = {"c1", "secretary-app", "c9"})
{
    auto wf = models::Workflow::parse(R"({"id":"w",)" + body + "}");
    // A document that does not parse throws, which fails the test at once. Returning an empty list
    // instead would look the same as a document without faults.
    if (!wf)
        throw std::runtime_error(wf.error().to_string());
    return workflows::validate(*wf, staff, channels);
}

// One start node plus the given node, so only that node's messages remain.
V node(const std::string& kind, const std::string& extra, const std::string& routes = "[]")
{
    // The arguments are pasted in as text: kind goes between quotes, while extra and routes must
    // already be JSON. The added start node 's' keeps "workflow has no start node" out of the
    // result.
    return check(R"("nodes":[{"id":"s","kind":"start.on_demand","routes":[]},{"id":"n","kind":")" + kind +
                 R"(","routes":)" + routes + R"(,"extra":)" + extra + "}]");
}

}  // namespace

TEST(WorkflowValidate, GraphShape)
{
    // An empty workflow gets both messages, since having no nodes does not cut the start check
    // short. The empty name draws no message.
    EXPECT_EQ(check(R"("name":"")"), (V{"workflow has no nodes", "workflow has no start node"}));
    // Each repeat after the first use of an id is reported, so three nodes called 'a' give two
    // messages.
    EXPECT_EQ(check(R"("nodes":[{"id":"a","kind":"act.x","routes":[]},{"id":"a","kind":"act.x","routes":[]},
                               {"id":"a","kind":"act.x","routes":[]}])"),
              (V{"duplicate node id 'a'", "duplicate node id 'a'", "workflow has no start node"}));
    // The first edge has two unknown ends and gets two messages, the first labelled 'x' and the
    // second 'x-r', but none about its route. Edge a to b with "next" fails against ["done"]. The
    // edge from b passes with route "any" because b declares no routes, and an empty list turns
    // the route check off.
    EXPECT_EQ(check(R"("nodes":[{"id":"a","kind":"start.x","routes":["done"]},{"id":"b","kind":"k","routes":[]}],
                       "edges":[{"from":"x","to":"y","route":"r"},{"from":"a","to":"b","route":"next"},
                                {"from":"a","to":"b","route":"done"},{"from":"b","to":"a","route":"any"}])"),
              (V{"edge 'x' references unknown from node 'x'", "edge 'x-r' references unknown to node 'y'",
                 R"(edge 'a-next' route not declared in node 'a' routes ["done"])"}));
    // Declared routes are printed as JSON strings joined by a comma and a space, so the quote
    // inside q"t comes out escaped. An edge from a node to itself is accepted, leaving just the
    // route message.
    EXPECT_EQ(check(R"("nodes":[{"id":"a","kind":"start.x","routes":["in","q\"t"]}],
                       "edges":[{"from":"a","to":"a","route":"out"}])"),
              V{R"(edge 'a-out' route not declared in node 'a' routes ["in", "q\"t"])"});
}

TEST(WorkflowValidate, KindRows)
{
    struct Row {
        const char* kind;
        // JSON text for the node's extra member; "null" stands for a node without settings.
        const char* extra;
        const char* routes;
        V want;
    };
    // Near misses matter most here. A value of the wrong type counts as absent: channel 7 is
    // reported as '' and target 5 is no target. Empty args do not count, while {"a":1} does. A
    // blank group passes for act.group.post, yet a blank title fails for act.group.task. A source
    // of 1 is reported even with a path beside it, though a path alone is enough. Likewise an
    // empty fs_input hides the filled input. For start.channel, "c1/group:g7" is accepted through
    // c1, and both secretary_ spellings through the known list.
    const Row rows[] = {
        {"act.agent", "{}", "[]", {"node 'n' references unknown staff ''"}},
        {"act.task", R"({"staff":"s2"})", "[]", {"node 'n' references unknown staff 's2'"}},
        {"act.agent", R"({"staff":"s1"})", "[]", {}},
        {"act.notify", R"({"channel":7})", "[]", {"node 'n' references unknown channel ''"}},
        {"out.deliver", R"({"channel":"c1"})", "[]", {}},
        {"act.interface", "{}", "[]",
         {"node 'n' references unknown channel ''", "node 'n' needs an interface (e.g. send_message)",
          "node 'n' needs a target (peer) or args — otherwise it cannot send anything"}},
        {"act.interface", R"({"channel":"c1","interface":"i","target":5,"to":"p"})", "[]",
         {"node 'n' needs a target (peer) or args — otherwise it cannot send anything"}},
        {"act.interface", R"({"channel":"c1","interface":"i","args":{}})", "[]",
         {"node 'n' needs a target (peer) or args — otherwise it cannot send anything"}},
        {"act.interface", R"({"channel":"c1","interface":"i","args":{"a":1}})", "[]", {}},
        {"act.interface", R"({"channel":"c1","interface":"i","peer":"p"})", "[]", {}},
        {"act.group", "{}", "[]", {"node 'n' (act.group) needs a group id"}},
        {"act.group.post", R"({"group":" "})", "[]", {}},
        {"act.group.post", "{}", "[]", {"node 'n' needs a group to post into"}},
        {"act.group.task", R"({"title":"  "})", "[]",
         {"node 'n' (act.group.task) needs a group", "node 'n' (act.group.task) needs a title"}},
        {"act.group.note", R"({"group":"g"})", "[]", {"node 'n' (act.group.note) needs content"}},
        {"act.group.event", R"({"group":"g","title":"t"})", "[]",
         {"node 'n' (act.group.event) needs a title and a start"}},
        {"act.group.event", "{}", "[]",
         {"node 'n' (act.group.event) needs a group", "node 'n' (act.group.event) needs a title and a start"}},
        {"act.routine", "{}", "[]", {"node 'n' needs a routine to run"}},
        {"act.archive", R"({"source":1,"path":"p"})", "[]", {"node 'n' (act.archive) needs a source (supports ${path})"}},
        {"act.archive", R"({"path":"p"})", "[]", {}},
        {"act.email.attachments", "{}", "[]",
         {"node 'n' (act.email.attachments) needs a message_id (supports ${message_id})"}},
        {"wait.delay", "{}", R"(["later"])", {R"(node 'n' (wait.delay) needs route ["done"])"}},
        {"wait.reply", "{}", R"(["reply"])", {R"(node 'n' (wait.reply) needs routes ["reply", "timeout"])"}},
        {"wait.reply", "{}", R"(["timeout","reply","done"])", {}},
        {"start.channel", R"({"channel":"c1/group:g7"})", "[]", {}},
        {"start.channel", R"({"channel":"secretary_app"})", "[]", {}},
        {"start.channel", R"({"channel":"secretary_c9"})", "[]", {}},
        {"start.channel", R"({"channel":"c2"})", "[]", {"node 'n' references unknown channel input 'c2'"}},
        {"start.fs_input", R"({"fs_input":"","input":"w1"})", "[]",
         {"node 'n' needs a Files & Folders watcher (fs_input)"}},
        {"start.fs_input", R"({"entry":"w1"})", "[]", {}},
        {"start.folder", R"({"path":"/p"})", "[]", {}},
        {"start.file_update", R"({"fs_input":"","input":"w"})", "[]",
         {"node 'n' needs either a watcher (fs_input) or a path"}},
        {"start.briefing", "{}", "[]", {"node 'n' (start.briefing) needs a cron"}},
        {"plugin.kind", "null", "[]", {}},
        {"", "null", "[]", {}},
    };
    // Whole lists are compared, so an extra message or a changed order fails the row too.
    for (const auto& row : rows)
        EXPECT_EQ(node(row.kind, row.extra, row.routes), row.want) << row.kind << " " << row.extra;
    // With no staff known, every staff node is reported.
    EXPECT_EQ(check(R"("nodes":[{"id":"s","kind":"start.x","routes":[]},
                               {"id":"n","kind":"act.agent","routes":[],"extra":{"staff":"s1"}}])",
                    {}),
              V{"node 'n' references unknown staff 's1'"});
}

TEST(WorkflowValidate, InteractionsAndDeliverTo)
{
    // Each deliver_to entry is split at '|' and its first piece looked up: "c1|p|x" passes, "c2|p"
    // names c2 and "|p" gives ''. The entry "c3" has no bar and draws no message.
    V got = check(R"("meta":{"deliver_to":["c1|p|x","c2|p","c3","|p"]},
        "nodes":[{"id":"s","kind":"start.x","routes":[],"interactions":[
          {"id":"i0","kind":"","config":null},
          {"id":"i1","kind":"task","config":{"title":" "}},
          {"id":"i2","kind":"note","config":{}},
          {"id":"i3","kind":"event","config":{"title":"t"}},
          {"id":"i4","kind":"channel","config":{"channel":"zz","to":"p"}},
          {"id":"i5","kind":"channel","config":{"channel":"c1"}},
          {"id":"i6","kind":"archive","config":{"source":null,"path":"p"}},
          {"id":"i7","kind":"archive","config":{"path":"p"}},
          {"id":"i8","kind":"workflow","config":{"workflow_id":""}},
          {"id":"i9","kind":"fax","config":{}},
          {"id":"i10","kind":"fax","enabled":false}]}])");
    // Interaction messages come in document order, followed by those for deliver_to. No line
    // appears for i4, since channel and to are both filled and 'zz' is not looked up, nor for i10,
    // which is disabled despite its unknown kind. In i6 the null source is reported although a
    // path is present, whereas i7 passes with the path alone.
    EXPECT_EQ(got, (V{
                       "node 's' has an interaction with empty kind",
                       "node 's' interaction 'i1' (task) needs a title",
                       "node 's' interaction 'i2' (note) needs content",
                       "node 's' interaction 'i3' (event) needs title + start",
                       "node 's' interaction 'i5' (channel) needs channel + to",
                       "node 's' interaction 'i6' (archive) needs a source",
                       "node 's' interaction 'i8' (workflow) needs a workflow_id",
                       "node 's' has unknown interaction kind 'fax'",
                       "deliver_to references unknown channel 'c2'",
                       "deliver_to references unknown channel ''",
                   }));
}
