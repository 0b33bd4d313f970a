import { describe, expect, it } from "vitest";
import { elements } from "./Canvas";
import { emptyWorkflow } from "./model";

describe("the drawing's elements", () => {
  it("draws a repeated id once, leaves out edges to missing nodes, curves parallel edges and marks errors", () => {
    const wf = emptyWorkflow("w", "");
    wf.nodes = ["a", "b", "a"].map((id) => ({ id, kind: "route.condition", label: "", routes: ["in", "out"], extra: {}, interactions: [] }));
    wf.edges = [{ from: "a", to: "b", route: "in" }, { from: "a", to: "b", route: "out" }, { from: "b", to: "gone", route: "done" }, { from: "b", to: "a", route: "done" }];
    const els = elements(wf, new Set(["b", "e3"]));
    const nodes = els.filter((e) => e.group === "nodes");
    const edges = els.filter((e) => e.group === "edges");
    expect(nodes.map((n) => [n.data.id, n.classes])).toEqual([["a", ""], ["b", "error"]]);
    expect(edges.map((e) => [e.data.id, e.data.route, e.classes])).toEqual([
      ["e0", "in", "multi"], ["e1", "out", "multi"], ["e3", "done", "error multi"],
    ]);
    expect(nodes[0].position!.x).toBeLessThan(nodes[1].position!.x);
  });
});
