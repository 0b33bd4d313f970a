import { describe, expect, it } from "vitest";
import { addNode, emptyWorkflow, kindOf, placeMessages, pluginKinds, renameNode, setSetting, splitMessages, type Workflow } from "./model";
import { applyRunEvent, type RunEntry } from "./Runs";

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

describe("run events on a list", () => {
  const runs: RunEntry[] = [{ id: "r1", workflow_id: "w", status: "running" }];
  it.each([
    ["a start adds the run at the top", "workflow.run.started", { workflow_id: "w", run_id: "r2", trigger: "on_demand" }, ["r2:running", "r1:running"]],
    ["a wait", "workflow.run.waiting", { workflow_id: "w", run_id: "r1", node: "ask", deadline: "x" }, ["r1:waiting"]],
    ["a finish", "workflow.run.finished", { workflow_id: "w", run_id: "r1", status: "success" }, ["r1:success"]],
    ["another workflow's run", "workflow.run.started", { workflow_id: "other", run_id: "r9" }, ["r1:running"]],
  ])("%s", (_, type, d, want) => {
    expect(applyRunEvent(runs, type, d, "w")!.map((r) => `${r.id}:${r.status}`)).toEqual(want);
  });
  it("asks for a fresh read when a run it never saw finishes", () => {
    expect(applyRunEvent(runs, "workflow.run.finished", { workflow_id: "w", run_id: "r7", status: "error" }, "w")).toBeNull();
  });
});
