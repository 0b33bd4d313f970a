import { describe, expect, it } from "vitest";
import { addNode, argNames, argRows, argsFromRows, emptyWorkflow, normalize, kindOf, placeMessages, pluginKinds, renameNode, setSetting, splitMessages, type Workflow } from "./model";
import { gaveBack, mergeRuns, runFromEvent, type RunEntry } from "./Runs";

function wf(): Workflow {
  const w = emptyWorkflow("w", "W");
  w.nodes = ["start", "agent1", "if; odd"].map((id) => ({ id, kind: "act.agent", label: "", routes: ["done"], extra: {}, interactions: [] }));
  w.edges = [{ from: "start", to: "agent1", route: "done" }, { from: "agent1", to: "ghost", route: "next" }];
  return w;
}

describe("the check's messages on the graph", () => {
  it("splits at the joins only, not inside quoted ids", () => {
    expect(splitMessages("node 'if; odd' references unknown staff ''; workflow has no start node")).toEqual([
      "node 'if; odd' references unknown staff ''", "workflow has no start node",
    ]);
  });

  it.each([
    ["node 'agent1' references unknown staff ''", { nodes: ["agent1"] }],
    ["node 'if; odd' (act.group) needs a group id", { nodes: ["if; odd"] }],
    ["duplicate node id 'start'", { nodes: ["start"] }],
    // An edge message marks the edge and the node it leaves.
    ["edge 'agent1-next' references unknown to node 'ghost'", { nodes: ["agent1"], edges: [1] }],
    ["edge 'agent1-next' route not declared in node 'agent1' routes [\"done\"]", { nodes: ["agent1"], edges: [1] }],
    // Names the workflow has no node for stay with the workflow.
    ["node 'gone' needs a routine to run", { general: 1 }],
    ["workflow has no start node", { general: 1 }],
    ["deliver_to references unknown channel 'c9'", { general: 1 }],
  ])("%s", (message, want: { nodes?: string[]; edges?: number[]; general?: number }) => {
    const placed = placeMessages(wf(), message);
    expect([...placed.nodes.keys()]).toEqual(want.nodes || []);
    expect([...placed.edges.keys()]).toEqual(want.edges || []);
    expect(placed.general.length).toBe(want.general || 0);
  });
});

describe("editing", () => {
  it("gives added nodes fresh ids with the kind's routes", () => {
    let w = emptyWorkflow("w", "");
    const made = [];
    for (let i = 0; i < 2; i++) {
      const r = addNode(w, kindOf("wait.reply"));
      w = r.wf;
      made.push(r.id);
    }
    expect(made).toEqual(["reply1", "reply2"]);
    expect(w.nodes[0].routes).toEqual(["reply", "timeout"]);
  });

  it("carries the edges along when a node is renamed", () => {
    const w = renameNode(wf(), "agent1", "writer");
    expect(w.edges).toEqual([{ from: "start", to: "writer", route: "done" }, { from: "writer", to: "ghost", route: "next" }]);
  });

  it("keeps weekdays as a list and drops emptied settings", () => {
    const n = wf().nodes[0];
    expect(setSetting(n, "days", "sat, sun,").extra).toEqual({ days: ["sat", "sun"] });
    expect(setSetting(setSetting(n, "pattern", "x"), "pattern", "").extra).toEqual({});
  });

  it("reads the plugins' node kinds in the shapes they come in", () => {
    const kinds = pluginKinds({ nodes: [
      { plugin: "p", kind: "crm.lookup", title: "CRM lookup", fields: [{ key: "query" }, "limit"], routes: ["found", "missing"] },
      { plugin: "p", kind: "crm.bare", title: "", fields: { a: {} }, routes: [] },
      { plugin: "p", kind: "act.agent" },
      { plugin: "p" },
    ] });
    expect(kinds.map((k) => [k.kind, k.label, k.routes, k.fields.map((f) => f.key)])).toEqual([
      ["crm.lookup", "CRM lookup", ["found", "missing"], ["query", "limit"]],
      ["crm.bare", undefined, ["done"], ["a"]],
    ]);
    expect(kindOf("crm.lookup", kinds).family).toBe("plugin");
  });
});

describe("runs told by events and by reads", () => {
  const ev = (told: Map<string, RunEntry>, type: string, d: any) => told.set(d.run_id, runFromEvent(told.get(d.run_id), type, d));
  const shown = (l: RunEntry[]) => l.map((r) => `${r.id}:${r.status}`);

  it("shows a run the read does not have yet, latest first", () => {
    const told = new Map<string, RunEntry>();
    ev(told, "workflow.run.started", { workflow_id: "w", run_id: "r2", trigger: "on_demand" });
    ev(told, "workflow.run.started", { workflow_id: "w", run_id: "r3" });
    expect(shown(mergeRuns([{ id: "r1", workflow_id: "w", status: "success" }], told))).toEqual(["r3:running", "r2:running", "r1:success"]);
  });

  it("lists the runs read newest first, whatever order they came in", () => {
    const read = [
      { id: "old", workflow_id: "w", status: "success", started_at: "2026-12-30T08:00:00Z" },
      { id: "none", workflow_id: "w", status: "error" },
      { id: "new", workflow_id: "w", status: "success", started_at: "2026-12-31T08:00:00Z" },
      { id: "mid", workflow_id: "w", status: "success", started_at: "2026-12-31T07:59:59.5Z" },
    ];
    expect(mergeRuns(read, new Map()).map((r) => r.id)).toEqual(["new", "mid", "old", "none"]);
  });

  it.each<[unknown, boolean]>([[undefined, false], [null, false], ["", false], [{}, false], [[], false], ["ok", true], [0, true], [{ a: 1 }, true]])(
    "a node that gave back %j has a box: %s", (v, want) => expect(gaveBack(v)).toBe(want));

  it.each([
    // A read answered before the finish does not undo it.
    ["a stale read", [["workflow.run.started", {}], ["workflow.run.finished", { status: "success" }]], "running", "r1:success"],
    ["a wait", [["workflow.run.started", {}], ["workflow.run.waiting", { node: "ask" }]], "running", "r1:waiting"],
    // The read's end is final.
    ["an end in the read", [["workflow.run.started", {}]], "error", "r1:error"],
    ["a finish that names no status keeps the last one", [["workflow.run.waiting", {}], ["workflow.run.finished", {}]], "running", "r1:waiting"],
  ])("%s", (_, events, readStatus, want) => {
    const told = new Map<string, RunEntry>();
    for (const [type, d] of events as [string, object][]) ev(told, type, { workflow_id: "w", run_id: "r1", ...d });
    expect(shown(mergeRuns([{ id: "r1", workflow_id: "w", status: readStatus as string }], told))).toEqual([want]);
  });
});

describe("a document from another writer", () => {
  it("is filled out to the full shape, with the other names read", () => {
    const w = normalize({ id: "d", nodes: [{ id: "a", kind: "start.on_demand", outputs: ["done"] }, null], edges: [{ from: "a", to: "b" }], meta: { outputs: ["c|p"] } });
    expect(w.budget).toEqual({ max_cost: 0, max_steps: 0 });
    expect(w.nodes).toEqual([{ id: "a", kind: "start.on_demand", label: "", routes: ["done"], extra: {}, interactions: [] }]);
    expect(w.edges).toEqual([{ from: "a", to: "b", route: "done" }]);
    expect(w.meta).toEqual({ deliver_to: ["c|p"] });
    expect(normalize({ id: "d", budget: {} }).budget.max_steps).toBe(100);
    expect(normalize(null).nodes).toEqual([]);
  });
});

describe("the palette's kinds", () => {
  it("each have a name in every language, and the pickers name what must exist", async () => {
    const { KINDS, pickerOf } = await import("./model");
    const tables = await Promise.all(["en", "fa", "zh"].map((l) => import(`./strings.${l}.ts`).then((m) => m[l] as Record<string, string>)));
    for (const table of tables) expect(KINDS.filter((k) => !table["automation.kind." + k.kind]).map((k) => k.kind)).toEqual([]);
    expect(["staff", "fs_input", "channel", "group", "workflow_id", "path", "text"].map(pickerOf)).toEqual(["staff", "fs_input", "channel", "group", "workflow", null, null]);
  });
});

describe("a step's arguments as rows", () => {
  const schema = {
    properties: { path: { type: "string" }, count: { type: "integer" }, ratio: { type: ["number", "null"] }, deep: { type: "boolean" }, tags: { type: "array" } },
    required: ["count", "path"],
  };
  it.each([
    // The tool's parameters say what each name holds.
    ["a text stays a text, also when it reads as a number", [["path", "42"]], schema, undefined, { path: "42" }],
    ["an integer", [["count", " 7 "]], schema, undefined, { count: 7 }],
    ["a fraction is no integer and stays as typed", [["count", "1.5"]], schema, undefined, { count: "1.5" }],
    ["a number that may be null", [["ratio", "0.25"]], schema, undefined, { ratio: 0.25 }],
    ["true and false", [["deep", "false"]], schema, undefined, { deep: false }],
    ["a list typed as JSON", [["tags", '["a","b"]']], schema, undefined, { tags: ["a", "b"] }],
    ["a list that does not read stays text", [["tags", "[a"]], schema, undefined, { tags: "[a" }],
    // Without parameters a value keeps the kind it had.
    ["a number read back keeps being one", [["n", "5"]], undefined, { n: 3 }, { n: 5 }],
    ["an object read back keeps being one", [["o", '{"x":1}']], undefined, { o: {} }, { o: { x: 1 } }],
    ["a name unknown before is text", [["n", "5"]], undefined, { other: 1 }, { n: "5" }],
    // Rows without a name are left out; of two equal names the later holds.
    ["half-filled and repeated rows", [["", "lost"], ["a", "1"], [" a ", "2"]], undefined, undefined, { a: "2" }],
  ] as [string, [string, string][], any, any, Record<string, unknown>][])("%s", (_, rows, s, before, want) => {
    expect(argsFromRows(rows, s, before)).toEqual(want);
  });

  it("reads back what it wrote", () => {
    const args = { path: "/tmp/x", count: 3, deep: true, tags: ["a"], nested: { k: [1, 2] } };
    expect(argsFromRows(argRows(args), schema, args)).toEqual(args);
    expect(argRows(null)).toEqual([]);
    expect(argRows(["not", "an", "object"])).toEqual([]);
  });

  it("offers the required names first", () => {
    expect(argNames(schema)).toEqual(["count", "path", "ratio", "deep", "tags"]);
    expect(argNames(undefined)).toEqual([]);
  });
});
