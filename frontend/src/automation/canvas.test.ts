// @vitest-environment node (plain logic: no page, so no DOM to set up)
import { describe, expect, it } from "vitest";
import { elements, firstInView, fitView, inTasks, OPEN_ZOOM, portId, viewArea, wanted } from "./Canvas";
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

  it.each([[false, 1], [true, -1]])("gives every node a port per route on its outgoing side (right to left: %s)", (rtl, side) => {
    const wf = emptyWorkflow("w", "");
    wf.nodes = [
      { id: "a", kind: "start.on_demand", label: "", routes: [], extra: {}, interactions: [] },
      { id: "b", kind: "wait.reply", label: "", routes: ["replied", "timeout", "replied"], extra: {}, interactions: [] },
    ];
    wf.edges = [{ from: "a", to: "b", route: "done" }];
    const els = elements(wf, new Set(), new Set(), (k) => k, rtl, true);
    const at = (id: string) => els.find((e) => e.data.id === id)!.position!;
    const ports = els.filter((e) => e.data.owner);
    expect(ports.map((p) => [p.data.owner, p.data.route, p.classes])).toEqual([
      ["a", "done", "port " + (rtl ? "start" : "end")],
      ["b", "replied", "port " + (rtl ? "start" : "end") + " named"],
      ["b", "timeout", "port " + (rtl ? "start" : "end") + " named"],
    ]);
    for (const p of ports) expect(Math.sign(p.position!.x - at(p.data.owner).x)).toBe(side);
    expect(at(portId("b", "replied")).y).toBeLessThan(at(portId("b", "timeout")).y);
    // Without a way to connect, no ports.
    expect(elements(wf, new Set()).some((e) => e.data.owner)).toBe(false);
  });
});

describe("the view a drawing opens with", () => {
  const middle = (ps: { x: number; y: number }[], axis: "x" | "y") => (Math.min(...ps.map((p) => p[axis])) + Math.max(...ps.map((p) => p[axis]))) / 2;
  it.each([
    // Small: centred at the largest zoom a fit may take.
    ["one node", [{ x: 0, y: 0 }], 1.2],
    // Wide: the width decides.
    ["a long chain", Array.from({ length: 4 }, (_, i) => ({ x: i * 220, y: 0 })), (800 - 60) / (3 * 220 + 170)],
  ])("%s fits whole, in the middle", (_, points, zoom) => {
    const view = fitView(points, 800, 480);
    expect(view.zoom).toBeCloseTo(zoom, 6);
    expect(view.pan.x + view.zoom * middle(points, "x")).toBeCloseTo(400, 6);
    expect(view.pan.y + view.zoom * middle(points, "y")).toBeCloseTo(240, 6);
  });

  it("opens a drawing too large to read whole at its own size, on its start", () => {
    // Three layers; the start is the one node of the first.
    const points = [{ x: 0, y: 900 }, ...Array.from({ length: 40 }, (_, i) => ({ x: 220 + 220 * (i % 2), y: i * 45 }))];
    const view = fitView(points, 800, 480);
    expect(view.zoom).toBe(OPEN_ZOOM);
    expect(view.pan.x + view.zoom * (0 - 85)).toBeCloseTo(30, 6);
    expect(view.pan.y + view.zoom * 900).toBeCloseTo(240, 6);
  });

  it("takes in the view's elements first, with the edges that touch them and their other ends", () => {
    const wf = emptyWorkflow("w", "");
    const ids = Array.from({ length: 30 }, (_, i) => "n" + i);
    wf.nodes = ids.map((id) => ({ id, kind: "act.notify", label: "", routes: ["done"], extra: {}, interactions: [] }));
    // A chain: one node per layer, far wider than a view.
    wf.edges = ids.slice(1).map((id, i) => ({ from: ids[i], to: id, route: "done" }));
    const els = elements(wf, new Set());
    const view = fitView(els.flatMap((e) => (e.position ? [e.position] : [])), 800, 480);
    const { first, rest } = firstInView(els, view, 800, 480);
    const firstNodes = first.filter((e) => e.position).map((e) => e.data.id);
    expect(firstNodes[0]).toBe("n0");
    expect(firstNodes.length).toBeGreaterThan(2);
    expect(firstNodes.length).toBeLessThan(12);
    // Every edge taken in has both its ends there; the rest lists nodes before edges.
    for (const e of first.filter((x) => !x.position)) expect(firstNodes).toEqual(expect.arrayContaining([e.data.source, e.data.target]));
    expect(first.length + rest.length).toBe(els.length);
    const kinds = rest.map((e) => (e.position ? "node" : "edge"));
    expect(kinds.indexOf("edge")).toBeGreaterThan(kinds.lastIndexOf("node"));
  });
});

describe("the elements an area of the drawing shows", () => {
  // Nodes on a grid far larger than the area (0..400 wide, 0..300 high);
  // each case's edges are the only ones there.
  const at = new Map<string, { x: number; y: number }>([
    ["in", { x: 200, y: 150 }], ["edge", { x: 440, y: 150 }], ["far", { x: 5000, y: 150 }],
    ["above", { x: 200, y: -3000 }], ["below", { x: 200, y: 3000 }], ["aside", { x: 5000, y: 3000 }], ["corner", { x: 9000, y: -4000 }],
  ]);
  const node = (id: string) => ({ group: "nodes" as const, data: { id }, position: at.get(id)! });
  const edge = (source: string, target: string) => ({ group: "edges" as const, data: { id: source + ">" + target, source, target } });
  const area = { x0: 0, y0: 0, x1: 400, y1: 300 };
  it.each([
    ["a node in the area and one whose box reaches into it", [], ["in", "edge"]],
    // The far end comes too, wherever it is, or the line would be missing.
    ["an edge from a node in the area to a far one", [["in", "far"]], ["in", "edge", "far", "in>far"]],
    // Neither end is near, the line crosses the area.
    ["an edge passing through with both ends outside", [["above", "below"]], ["in", "edge", "above", "below", "above>below"]],
    ["edges that pass by", [["far", "aside"], ["aside", "corner"], ["above", "corner"]], ["in", "edge"]],
  ])("%s", (_, links, expected) => {
    const left = [...[...at.keys()].map(node), ...links.map(([a, b]) => edge(a, b))];
    expect(wanted(left, at, area).map((e) => e.data.id)).toEqual(expected);
  });

  it("answers only what is not drawn yet, nodes before the edges, and the area of a view is what it shows", () => {
    const left = [edge("in", "far"), node("far")];
    expect(wanted(left, at, area).map((e) => e.data.id)).toEqual(["far", "in>far"]);
    // At zoom 2 panned by (-100, 50) a 800 x 600 view shows x 50..450, y -25..275.
    expect(viewArea({ zoom: 2, pan: { x: -100, y: 50 } }, 800, 600, 10)).toEqual({ x0: 40, y0: -35, x1: 460, y1: 285 });
  });
});

describe("work done over several tasks", () => {
  // A clock moved by the parts themselves and a queue of tasks run by hand.
  const harness = () => {
    let clock = 0;
    const queue: (() => void)[] = [];
    const tasks: string[][] = [];
    const part = (log: string, ms: number) => {
      tasks[tasks.length - 1].push(log);
      clock += ms;
    };
    const runOne = () => {
      tasks.push([]);
      queue.shift()!();
    };
    const next = (fn: () => void) => {
      queue.push(fn);
      return () => queue.splice(queue.indexOf(fn) >>> 0, 1);
    };
    return { part, runOne, queue, tasks, next, now: () => clock };
  };

  it("runs the pieces in order, ends a task before its forecast passes the budget, always does a part and says done once", () => {
    const h = harness();
    const left = { a: 3, b: 2 };
    let done = 0;
    // Parts of a take 4 ms; b's first takes longer than the whole budget.
    const pieces = [
      () => (h.part("a", 4), --left.a > 0),
      () => (h.part("b", left.b === 2 ? 25 : 4), --left.b > 0),
    ];
    inTasks(pieces, { next: h.next, done: () => done++, budget: 10, now: h.now });
    expect(h.tasks).toEqual([]); // nothing before the first task
    while (h.queue.length) h.runOne();
    // a, a (8 ms: with the next forecast at 4 ms, 12 > 10); a, then b's long
    // first part (forecast from a's 4 ms); b's last part in a task of its own.
    expect(h.tasks).toEqual([["a", "a"], ["a", "b"], ["b"]]);
    expect(done).toBe(1);
  });

  it("does nothing more once stopped, neither a part nor done", () => {
    const h = harness();
    let parts = 0, done = 0;
    const stop = inTasks([() => (h.part("x", 30), ++parts < 5)], { next: h.next, done: () => done++, budget: 10, now: h.now });
    h.runOne();
    stop();
    while (h.queue.length) h.runOne();
    expect([parts, done]).toEqual([1, 0]);
  });
});
