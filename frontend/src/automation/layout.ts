// Places a workflow's nodes, since the document keeps no positions: layers
// from left to right along the edges (a node sits one layer after the
// furthest node that leads to it; edges that close a loop are left out of
// that count), nodes ordered inside a layer by the mean place of their
// neighbours so that edges cross little, each layer centred on the others.
export interface Point {
  x: number;
  y: number;
}

export interface LayoutInput {
  nodes: { id: string }[];
  edges: { from: string; to: string }[];
}

export const COLUMN = 220;
export const ROW = 90;

export function layout(g: LayoutInput, sweeps = 4): Map<string, Point> {
  const ids = g.nodes.map((n) => n.id);
  const index = new Map<string, number>();
  ids.forEach((id, i) => {
    if (!index.has(id)) index.set(id, i);
  });
  const n = ids.length;
  const out: number[][] = Array.from({ length: n }, () => []);
  const inn: number[][] = Array.from({ length: n }, () => []);
  for (const e of g.edges) {
    const a = index.get(e.from);
    const b = index.get(e.to);
    if (a === undefined || b === undefined || a === b) continue;
    out[a].push(b);
    inn[b].push(a);
  }

  // Edges that close a loop, found by a depth-first walk from the nodes in
  // document order (iterative: a long chain must not exhaust the stack).
  const state = new Uint8Array(n); // 0 new, 1 on the path, 2 done
  const back = new Set<number>(); // a * n + b
  for (let root = 0; root < n; root++) {
    if (state[root]) continue;
    const stack: [number, number][] = [[root, 0]];
    state[root] = 1;
    while (stack.length) {
      const top = stack[stack.length - 1];
      const [v, i] = top;
      if (i < out[v].length) {
        top[1]++;
        const w = out[v][i];
        if (state[w] === 1) back.add(v * n + w);
        else if (state[w] === 0) {
          state[w] = 1;
          stack.push([w, 0]);
        }
      } else {
        state[v] = 2;
        stack.pop();
      }
    }
  }

  // Longest path from the sources over the forward edges (Kahn's order).
  const forward = (a: number, b: number) => !back.has(a * n + b);
  const indeg = new Int32Array(n);
  for (let a = 0; a < n; a++) for (const b of out[a]) if (forward(a, b)) indeg[b]++;
  const layer = new Int32Array(n);
  const queue: number[] = [];
  for (let v = 0; v < n; v++) if (!indeg[v]) queue.push(v);
  for (let q = 0; q < queue.length; q++) {
    const v = queue[q];
    for (const w of out[v]) {
      if (!forward(v, w)) continue;
      if (layer[w] < layer[v] + 1) layer[w] = layer[v] + 1;
      if (--indeg[w] === 0) queue.push(w);
    }
  }

  const layers: number[][] = [];
  for (let v = 0; v < n; v++) {
    if (index.get(ids[v]) !== v) continue; // a repeated id is drawn once
    (layers[layer[v]] ||= []).push(v);
  }
  for (let l = 0; l < layers.length; l++) layers[l] ||= [];

  // Orders: sweeps down and up, each layer sorted by the mean order of its
  // neighbours in the layer before (ties keep the current order).
  const pos = new Float64Array(n);
  const setPos = (l: number) => layers[l].forEach((v, i) => (pos[v] = i));
  layers.forEach((_, l) => setPos(l));
  const reorder = (l: number, near: (v: number) => number[]) => {
    if (layers[l].length < 2) return;
    const keyed = layers[l].map((v, i) => {
      const ns = near(v);
      const mean = ns.length ? ns.reduce((s, w) => s + pos[w], 0) / ns.length : i;
      return { v, mean, i };
    });
    keyed.sort((a, b) => a.mean - b.mean || a.i - b.i);
    layers[l] = keyed.map((k) => k.v);
    setPos(l);
  };
  for (let s = 0; s < sweeps; s++) {
    for (let l = 1; l < layers.length; l++) reorder(l, (v) => inn[v].filter((w) => layer[w] === l - 1));
    for (let l = layers.length - 2; l >= 0; l--) reorder(l, (v) => out[v].filter((w) => layer[w] === l + 1));
  }

  const tallest = Math.max(0, ...layers.map((l) => l.length));
  const points = new Map<string, Point>();
  layers.forEach((members, l) => {
    const offset = ((tallest - members.length) * ROW) / 2;
    members.forEach((v, i) => points.set(ids[v], { x: l * COLUMN, y: offset + i * ROW }));
  });
  return points;
}
