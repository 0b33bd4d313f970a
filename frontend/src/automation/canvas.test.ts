import { describe, expect, it } from "vitest";
import { elements, fitView } from "./Canvas";
import { emptyWorkflow } from "./model";

describe("the drawing's elements", () => {
  it("draws a repeated id once, leaves out edges to missing nodes, curves parallel edges, names routes other than done and marks errors", () => {
    const wf = emptyWorkflow("w", "");
    wf.nodes = ["a", "b", "a"].map((id) => ({ id, kind: "route.condition", label: "", routes: ["in", "out"], extra: {}, interactions: [] }));
    wf.edges = [{ from: "a", to: "b", route: "in" }, { from: "a", to: "b", route: "out" }, { from: "b", to: "gone", route: "done" }, { from: "b", to: "a", route: "done" }];
    const els = elements(wf, new Set(["b", "e3"]));
    const nodes = els.filter((e) => e.group === "nodes");
    const edges = els.filter((e) => e.group === "edges");
    expect(nodes.map((n) => [n.data.id, n.classes])).toEqual([["a", "f-route"], ["b", "f-route error"]]);
    expect(edges.map((e) => [e.data.id, e.data.route, e.classes])).toEqual([
      ["e0", "in", "multi named"], ["e1", "out", "multi named"], ["e3", "done", "error multi"],
    ]);
    expect(nodes[0].position!.x).toBeLessThan(nodes[1].position!.x);
  });
});

describe("the view a drawing opens with", () => {
  it.each([
    // Small: centred at the largest zoom a fit may take.
    ["one node", [{ x: 0, y: 0 }], 800, 480, 1.2],
    // Wide: the width decides.
    ["a long chain", Array.from({ length: 10 }, (_, i) => ({ x: i * 220, y: 0 })), 800, 480, (800 - 60) / (9 * 220 + 170)],
    // Too tall for the smallest zoom: that zoom, centred.
    ["a tall layer", Array.from({ length: 300 }, (_, i) => ({ x: 0, y: i * 90 })), 800, 480, 0.1],
  ])("%s", (_, points, width, height, zoom) => {
    const view = fitView(points, width, height);
    expect(view.zoom).toBeCloseTo(zoom, 6);
    const xs = points.map((p) => p.x), ys = points.map((p) => p.y);
    // The drawing's middle is the view's middle.
    expect(view.pan.x + view.zoom * (Math.min(...xs) + Math.max(...xs)) / 2).toBeCloseTo(width / 2, 6);
    expect(view.pan.y + view.zoom * (Math.min(...ys) + Math.max(...ys)) / 2).toBeCloseTo(height / 2, 6);
  });
});
