// Workflow documents: strict reading, byte-exact writing and the graph
// queries (start node, next nodes).

#include <gtest/gtest.h>

#include "models/workflow.hpp"

using namespace pelunox;
using models::PublishedWorkflow;
using models::Workflow;

// Feeds literal JSON to Workflow::parse and PublishedWorkflow::parse and checks the error text,
// the parsed fields and the exact text that to_pretty gives back. The later tests build small
// graphs through the graph helper and ask start_node, next_nodes and next_node which nodes a run
// would take. Every graph goes through the same parser, so a change in what parse accepts can fail
// the graph tests too.
TEST(WorkflowDocument, ReadingRefusesWholeDocumentWithNamedField)
{
    struct Row {
        const char* text;
        const char* error;  // empty: reads
    };
    // Older member names count as the same field: `outputs` beside `routes` in a node, or beside
    // `deliver_to` in meta, is a duplicate reported under the newer name. The duplicate check also
    // reaches into the free-form `extra`, and text after the closing brace spoils the whole
    // document.
    const Row rows[] = {
        {R"({"id":"w"})", ""},
        {R"({"name":"x"})", "missing field `id`"},
        {R"({"id":"w","id":"v"})", "duplicate field `id`"},
        {R"({"id":"w","nodes":[{"id":"a","kind":"k"}]})", "missing field `routes`"},
        {R"({"id":"w","nodes":[{"kind":"k","routes":[]}]})", "missing field `id`"},
        {R"({"id":"w","nodes":[{"id":"a","routes":[]}]})", "missing field `kind`"},
        {R"({"id":"w","nodes":[{"id":"a","kind":"k","routes":[],"outputs":[]}]})", "duplicate field `routes`"},
        {R"({"id":"w","meta":{"deliver_to":[],"outputs":[]}})", "duplicate field `deliver_to`"},
        {R"({"id":"w","edges":[{"from":"a","to":"b"}]})", "missing field `route`"},
        {R"({"id":"w","active":"yes"})", "invalid type for field `active`"},
        {R"({"id":"w","nodes":[{"id":"a","kind":"k","routes":["done"],"extra":{"a":1,"a":2}}]})",
         "duplicate field `a`"},
        {R"({"id":"w"} x)", "invalid JSON"},
    };
    for (const auto& row : rows) {
        auto wf = Workflow::parse(row.text);
        if (std::string(row.error).empty()) {
            EXPECT_TRUE(wf) << row.text;
            continue;
        }
        // Stops the test here if the text was read after all, since the next check asks for an
        // error that would not exist.
        ASSERT_FALSE(wf) << row.text;
        // Looks for the message as a part of the error, so parse may add words around it without
        // failing the row.
        EXPECT_NE(wf.error().to_string().find(row.error), std::string::npos)
            << row.text << " -> " << wf.error().to_string();
    }
}

TEST(WorkflowDocument, IdOnlyWritesEveryFieldInOrder)
{
    auto wf = Workflow::parse(R"({"id":"w1"})");
    ASSERT_TRUE(wf);
    // Compares the whole text, so field order, two-space indent, `0.0` for a zero cost, `[]` on
    // one line and the lack of a final newline are all fixed. Adding a field to the writer means
    // adding it here at its place.
    EXPECT_EQ(wf->to_pretty(), R"({
  "id": "w1",
  "name": "",
  "description": "",
  "active": false,
  "disabled": false,
  "timezone": "",
  "budget": {
    "max_cost": 0.0,
    "max_steps": 0
  },
  "guard_profile": "",
  "meta": {
    "data_path": "",
    "log_path": "",
    "deliver_to": [],
    "system": false,
    "group": "",
    "group_title": "",
    "trigger": "",
    "routine": "",
    "routine_title": ""
  },
  "nodes": [],
  "edges": [],
  "requires": []
})");
}

// A document without a budget gets 0 steps, but one with an empty budget object gets 100. The
// writer puts out both numbers, so a budget of 0 steps stays 0 when the text is read again and
// does not turn into 100.
TEST(WorkflowDocument, BudgetDefaultsDependOnPresence)
{
    struct Row {
        const char* text;
        double cost;
        uint64_t steps;
    };
    const Row rows[] = {
        {R"({"id":"w"})", 0.0, 0},
        {R"({"id":"w","budget":{}})", 0.0, 100},
        {R"({"id":"w","budget":{"max_cost":2}})", 2.0, 100},
        {R"({"id":"w","budget":{"max_steps":7}})", 0.0, 7},
    };
    for (const auto& row : rows) {
        auto wf = Workflow::parse(row.text);
        ASSERT_TRUE(wf) << row.text;
        EXPECT_EQ(wf->budget.max_cost, row.cost) << row.text;
        EXPECT_EQ(wf->budget.max_steps, row.steps) << row.text;
    }
}

TEST(WorkflowDocument, AliasesUnknownMembersAndExtraOrderRoundTrip)
{
    // Mixes what the reader must accept but not keep (`position`, `colour`) with older names it
    // must translate (`outputs`) and an `extra` whose keys are deliberately not in alphabetical
    // order.
    auto wf = Workflow::parse(R"({"id":"w","position":{"x":1},
        "meta":{"outputs":["c1|p"],"colour":"red"},
        "nodes":[{"id":"a","kind":"start.on_demand","outputs":["done"],"position":[1,2],
                  "extra":{"z":1,"a":{"y":2,"b":3}},
                  "interactions":[{"kind":"note","enabled":false},{"kind":"task"}]},
                 {"id":"b","kind":"act.x","routes":[]}]})");
    ASSERT_TRUE(wf) << wf.error().to_string();
    EXPECT_EQ(wf->meta.deliver_to, std::vector<std::string>{"c1|p"});
    ASSERT_EQ(wf->nodes.size(), 2u);
    EXPECT_EQ(wf->nodes[0].routes, std::vector<std::string>{"done"});
    // An interaction is enabled unless it says otherwise: the second one has no `enabled` member
    // and still reads as true.
    EXPECT_FALSE(wf->nodes[0].interactions[0].enabled);
    EXPECT_TRUE(wf->nodes[0].interactions[1].enabled);

    std::string out = wf->to_pretty();
    EXPECT_EQ(out.find("position"), std::string::npos);
    EXPECT_EQ(out.find("colour"), std::string::npos);
    // The older name is accepted on reading only; both places that used it are written as
    // `deliver_to` and `routes`.
    EXPECT_EQ(out.find("outputs"), std::string::npos);
    EXPECT_NE(out.find("\"deliver_to\": [\n      \"c1|p\"\n    ]"), std::string::npos);
    // `z` comes before `a`, as in the input. A JSON type that sorts its keys would break this.
    EXPECT_NE(out.find("\"extra\": {\n        \"z\": 1,\n        \"a\": {\n          \"y\": 2,"), std::string::npos);
    EXPECT_NE(out.find("\"extra\": null"), std::string::npos);  // node b had none

    auto again = Workflow::parse(out);
    ASSERT_TRUE(again);
    // Writing is stable after one pass: unknown members and older names are already gone from
    // `out`, so reading and writing it again gives the same bytes.
    EXPECT_EQ(again->to_pretty(), out);
}

TEST(WorkflowDocument, PublishedNeedsEveryMemberAndWritesInOrder)
{
    for (const char* text : {R"({"published_at":"t","doc":{"id":"w"}})", R"({"version":"v","doc":{"id":"w"}})",
                             R"({"version":"v","published_at":"t"})"})
        EXPECT_FALSE(PublishedWorkflow::parse(text)) << text;
    // The members come in reverse here, so the order checked below comes from the writer and not
    // from the input.
    auto p = PublishedWorkflow::parse(R"({"doc":{"id":"w"},"published_at":"t","version":"v"})");
    ASSERT_TRUE(p);
    std::string out = p->to_pretty();
    EXPECT_TRUE(out.starts_with("{\n  \"version\": \"v\",\n  \"published_at\": \"t\",\n  \"doc\": {\n    \"id\": \"w\",\n"))
        << out;
}

namespace {

// Puts the two arrays into a document with id `g`; graph("[]") parses
// {"id":"g","nodes":[],"edges":[]}. It throws on bad text because the fatal gtest assertions
// cannot be used in a function that returns a value.
Workflow graph(const char* nodes, const char* edges = "[]")
{
    auto wf = Workflow::parse(std::string(R"({"id":"g","nodes":)") + nodes + R"(,"edges":)" + edges + "}");
    if (!wf)
        throw std::runtime_error(wf.error().to_string());
    return std::move(*wf);
}

// Gives "-" when there is no start node, so that a table row can compare plain text. No node in
// these graphs has that id.
std::string start_id(const Workflow& wf, const char* trigger, const char* vars)
{
    const auto* n = wf.start_node(trigger, pelunox::Json::parse(vars));
    return n ? n->id : "-";
}

}  // namespace

TEST(WorkflowGraph, StartNodeTable)
{
    // The first schedule node, s2, answers a schedule trigger, and s1 answers on_demand because no
    // node matches it and s1 is the first start node. A `node_id` is followed only to a start
    // node: s3 is taken, while the action node `a` is ignored. Variables that are not an object,
    // such as [1], count as none.
    Workflow two = graph(R"([{"id":"s1","kind":"start.channel","routes":[]},
                             {"id":"a","kind":"act.agent","routes":[]},
                             {"id":"s2","kind":"start.schedule","routes":[]},
                             {"id":"s3","kind":"start.schedule","routes":[]}])");
    // `fs_input` wins over `input`: entry w1 picks f2, although f1 comes first and has w1 under
    // `input`. An unknown w3 falls back to f1, the first fs_input node, not to the folder node f0.
    // `entry_id` is read only if `entry` is absent; a null `entry` still hides it, hence f1.
    Workflow fs = graph(R"([{"id":"f0","kind":"start.folder","routes":[],"extra":{"path":"/x"}},
                            {"id":"f1","kind":"start.fs_input","routes":[],"extra":{"fs_input":"w2","input":"w1"}},
                            {"id":"f2","kind":"start.fs_input","routes":[],"extra":{"fs_input":"w1"}}])");
    // With no entry given, the file_update node answers fs_input ahead of the on_demand and folder
    // nodes that stand before it.
    Workflow folder = graph(R"([{"id":"o","kind":"start.on_demand","routes":[]},
                                {"id":"f0","kind":"start.folder","routes":[],"extra":{"path":"/x"}},
                                {"id":"f1","kind":"start.file_update","routes":[],"extra":{"entry":null}}])");
    Workflow brief = graph(R"([{"id":"o","kind":"start.on_demand","routes":[]},
                               {"id":"s","kind":"start.schedule","routes":[]}])");
    // The channel is compared with its group part: "c1/group:g7" finds c7 although c1 stands
    // first. The unknown c9 falls back to c1.
    Workflow chan = graph(R"([{"id":"c1","kind":"start.channel","routes":[],"extra":{"channel":"c1"}},
                              {"id":"c7","kind":"start.channel","routes":[],"extra":{"channel":"c1/group:g7"}}])");
    struct Row {
        const Workflow* wf;
        const char* trigger;
        const char* vars;
        const char* want;
    };
    const Row rows[] = {
        {&two, "schedule", "{}", "s2"},
        {&two, "on_demand", "{}", "s1"},
        {&two, "schedule", R"({"node_id":"s3"})", "s3"},
        {&two, "schedule", R"({"node_id":"a"})", "s2"},
        {&two, "schedule", "[1]", "s2"},
        {&fs, "fs_input", R"({"entry":"w1"})", "f2"},
        {&fs, "fs_input", R"({"entry":"w3"})", "f1"},
        {&fs, "fs_input", R"({"entry":null,"entry_id":"w1"})", "f1"},
        {&fs, "fs_input", R"({"entry_id":"w1"})", "f2"},
        {&folder, "fs_input", "{}", "f1"},
        {&brief, "briefing", "{}", "s"},
        {&chan, "channel_message", R"({"entry":"c1/group:g7"})", "c7"},
        {&chan, "channel_message", R"({"entry":"c1"})", "c1"},
        {&chan, "channel_message", R"({"entry":"c9"})", "c1"},
        {&chan, "schedule", "{}", "c1"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(start_id(*row.wf, row.trigger, row.vars), row.want) << row.trigger << " " << row.vars;

    Workflow only_folder = graph(R"([{"id":"a","kind":"act.x","routes":[]},
                                     {"id":"f0","kind":"start.folder","routes":[],"extra":{"path":"/x"}}])");
    EXPECT_EQ(start_id(only_folder, "fs_input", R"({"entry":"w1"})"), "f0");  // reached only at the last step
    EXPECT_EQ(start_id(graph("[]"), "on_demand", "{}"), "-");
    // The bare kind `start` does not make a start node; the kinds that count here have a dot and a
    // name after it.
    EXPECT_EQ(start_id(graph(R"([{"id":"a","kind":"start","routes":[]}])"), "on_demand", "{}"), "-");
}

TEST(WorkflowGraph, NextNodesFollowRouteThenDone)
{
    // Node a has a `done` edge beside its `in` edge, b has the same edge twice, and c points to a
    // node that does not exist.
    Workflow wf = graph(R"([{"id":"a","kind":"k","routes":[]},{"id":"b","kind":"k","routes":[]},
                           {"id":"c","kind":"k","routes":[]}])",
                        R"([{"from":"a","to":"b","route":"in"},{"from":"a","to":"c","route":"done"},
                           {"from":"b","to":"c","route":"done"},{"from":"b","to":"c","route":"done"},
                           {"from":"c","to":"ghost","route":"done"}])");
    auto ids = [&](const char* from, const char* route) {
        std::vector<std::string> out;
        for (const auto* n : wf.next_nodes(from, route))
            out.push_back(n->id);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(ids("a", "in"), V{"b"});
    // No edge leaves a by `out`, so the `done` edge is taken. It is a fallback only: for `in`
    // above, c is not added to b.
    EXPECT_EQ(ids("a", "out"), V{"c"});
    EXPECT_EQ(ids("a", "done"), V{"c"});
    // A doubled edge gives its target twice; next_nodes does not merge them.
    EXPECT_EQ(ids("b", "x"), (V{"c", "c"}));
    // An edge to a missing node is skipped, so the list is empty and next_node below gives null.
    EXPECT_EQ(ids("c", "done"), V{});
    EXPECT_EQ(wf.next_node("a", "in")->id, "b");
    EXPECT_EQ(wf.next_node("c", "done"), nullptr);
}
