// @vitest-environment node (plain logic: no page, so no DOM to set up)
import { describe, expect, it } from "vitest";
import { COLUMN, layout } from "./layout";

const g = (ids: string[], edges: [string, string][]) => ({ nodes: ids.map((id) => ({ id })), edges: edges.map(([from, to]) => ({ from, to })) });
const columns = (p: ReturnType<typeof layout>) => Object.fromEntries([...p].map(([id, { x }]) => [id, x / COLUMN]));

describe("layout", () => {
  it.each([
    ["a chain", g(["a", "b", "c"], [["a", "b"], ["b", "c"]]), { a: 0, b: 1, c: 2 }],
    // A node sits after the furthest node leading to it.
    ["a shortcut", g(["a", "b", "c"], [["a", "b"], ["b", "c"], ["a", "c"]]), { a: 0, b: 1, c: 2 }],
    // An edge back to the start (a retry loop) does not push the start right.
    ["a loop", g(["s", "w", "x"], [["s", "w"], ["w", "x"], ["x", "w"], ["x", "s"]]), { s: 0, w: 1, x: 2 }],
    ["edges to missing nodes and to itself", g(["a", "b"], [["a", "zz"], ["a", "a"], ["a", "b"]]), { a: 0, b: 1 }],
    ["unconnected nodes", g(["a", "b"], []), { a: 0, b: 0 }],
  ])("%s", (_, graph, want) => {
    expect(columns(layout(graph))).toEqual(want);
  });

  it("never puts two nodes on one place, and draws a repeated id once", () => {
    const ids = Array.from({ length: 60 }, (_, i) => "n" + (i % 50));
    const edges: [string, string][] = ids.map((id, i) => [id, "n" + ((i * 7 + 3) % 50)]);
    const p = layout(g(ids, edges));
    expect(p.size).toBe(50);
    const places = new Set([...p.values()].map(({ x, y }) => `${x},${y}`));
    expect(places.size).toBe(50);
  });

  it("orders a layer after its parents so that the edges do not cross", () => {
    // s fans out to a, b; a leads to a2, b to b2, listed crosswise.
    const p = layout(g(["s", "b2", "a2", "a", "b"], [["s", "a"], ["s", "b"], ["a", "a2"], ["b", "b2"]]));
    const y = (id: string) => p.get(id)!.y;
    expect(Math.sign(y("a") - y("b"))).toBe(Math.sign(y("a2") - y("b2")));
  });

  it("lays out a long chain without running out of stack", () => {
    const ids = Array.from({ length: 20000 }, (_, i) => "n" + i);
    const p = layout(g(ids, ids.slice(1).map((id, i) => [ids[i], id])));
    expect(p.get("n19999")!.x).toBe(19999 * COLUMN);
  });
});
