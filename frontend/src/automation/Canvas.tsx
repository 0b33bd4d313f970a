// The designer's drawing of a workflow: nodes placed by our layout, edges
// labelled with their routes, nodes with a failed check marked, a running
// or visited node lit. Clicking a node selects it; dragging moves it for
// this visit only (the document keeps no positions). Every node's routes
// stand beside it as ports: one dragged onto another node connects the two.
import type CytoscapeLibrary from "cytoscape";
import type { Collection, Core, ElementDefinition, EventObject } from "cytoscape";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { layout } from "./layout";
import { familyOf, type Workflow } from "./model";
import { t } from "../i18n";
import { formatNumber } from "../i18n/format";

export interface CanvasProps {
  wf: Workflow;
  selected: string | null;
  errors: Set<string>;
  lit?: Set<string>;
  onSelect: (id: string | null) => void;
  // Told when every element is in the drawing (or it cannot be drawn).
  onComplete?: () => void;
  // A kind's name as the page shows it (the kind's id when not given).
  kindName?: (kind: string) => string;
  // Told of a route's port dragged from a node onto another one (no ports
  // are drawn without it).
  onConnect?: (from: string, route: string, to: string) => void;
}

const COLOURS: Record<string, string> = {
  start: "#2f7d4a", route: "#b7791f", wait: "#6b46c1", act: "#2554c7", out: "#0f766e", plugin: "#6b7280",
};

// Kept cheap to apply, as every element of a large workflow is styled
// before the first frame: colours by class rather than by a data mapper,
// and a label only on the edges whose route is not the plain "done".
const STYLE: any[] = [
  {
    selector: "node",
    style: {
      shape: "round-rectangle", width: 170, height: 52, "background-color": "#ffffff", "border-width": 2,
      "border-color": COLOURS.plugin, label: "data(text)", "text-wrap": "wrap", "text-max-width": "160px",
      "text-valign": "center", "text-halign": "center", "font-size": 12, color: "#1d2330", "min-zoomed-font-size": 7,
    },
  },
  ...Object.entries(COLOURS).map(([family, colour]) => ({ selector: "node.f-" + family, style: { "border-color": colour } })),
  { selector: "node.lit", style: { "background-color": "#e8eefc" } },
  { selector: "node.error", style: { "border-color": "#a8201a", "border-width": 4, "border-style": "dashed" } },
  { selector: "node:selected", style: { "overlay-color": "#2554c7", "overlay-opacity": 0.15, "overlay-padding": 6 } },
  {
    selector: "edge",
    style: {
      width: 2, "line-color": "#8a93a3", "target-arrow-color": "#8a93a3", "target-arrow-shape": "triangle",
      "curve-style": "straight", "font-size": 11, "text-background-color": "#f6f7f9",
      "text-background-opacity": 1, "text-background-padding": "2px", color: "#5d6675", "min-zoomed-font-size": 7,
    },
  },
  { selector: "edge.named", style: { label: "data(route)" } },
  // Every node's routes as ports on its outgoing side, each dragged onto
  // another node to connect the two by that route. A node's one plain
  // "done" port goes unnamed.
  {
    selector: "node.port",
    style: {
      shape: "ellipse", width: 16, height: 16, "background-color": "#2554c7", "border-width": 2, "border-color": "#ffffff",
      "font-size": 10, color: "#2554c7", "text-valign": "center", "text-margin-x": 4, "min-zoomed-font-size": 5,
    },
  },
  { selector: "node.port.named", style: { label: "data(route)" } },
  { selector: "node.port.end", style: { "text-halign": "right" } },
  { selector: "node.port.start", style: { "text-halign": "left", "text-margin-x": -4 } },
  { selector: "edge.ghost", style: { "line-style": "dashed", "line-color": "#2554c7", "target-arrow-color": "#2554c7" } },
  // Edges between the same two nodes are curved apart; the rest are
  // straight, which is much cheaper to draw.
  { selector: "edge.multi", style: { "curve-style": "bezier" } },
  { selector: "edge.error", style: { "line-color": "#a8201a", "target-arrow-color": "#a8201a", "line-style": "dashed" } },
];

// The id of a node's port for one of its routes.
export const portId = (node: string, route: string) => `port\u0000${node}\u0000${route}`;

// Where a node's ports stand: beside its outgoing side (the left in a
// right-to-left page), one under the other.
export function portPlace(at: { x: number; y: number }, index: number, count: number, rightToLeft: boolean) {
  return { x: at.x + (rightToLeft ? -1 : 1) * (NODE_W / 2 + 12), y: at.y + (index - (count - 1) / 2) * 22 };
}

// The routes a node's ports stand for (a node with none leaves by "done").
export const portRoutes = (routes: string[]) => (routes.length ? [...new Set(routes)] : ["done"]);

// The drawing's elements: positions from the layout, repeated ids drawn
// once, edges to missing nodes left out (the check names them). With
// `ports`, each node's routes follow it as ports of their own, which come
// into the drawing with the nodes near them.
export function elements(wf: Workflow, errors: Set<string>, lit: Set<string> = new Set(),
  kindName: (kind: string) => string = (k) => k, rightToLeft = false, ports = false): ElementDefinition[] {
  const points = layout(wf);
  // In a right-to-left page the graph reads from the right: its starts on
  // the right, each step to the left of the one before.
  if (rightToLeft) for (const p of points.values()) p.x = -p.x;
  const seen = new Set<string>();
  const els: ElementDefinition[] = [];
  for (const n of wf.nodes) {
    if (seen.has(n.id)) continue;
    seen.add(n.id);
    const classes = ["f-" + familyOf(n.kind), errors.has(n.id) ? "error" : "", lit.has(n.id) ? "lit" : ""].filter(Boolean).join(" ");
    const at = points.get(n.id)!;
    const routes = portRoutes(n.routes);
    els.push({
      group: "nodes",
      data: { id: n.id, text: (n.label || n.id) + "\n" + kindName(n.kind), routes },
      position: { ...at },
      classes,
    });
    if (!ports) continue;
    const named = routes.length > 1 || routes[0] !== "done";
    routes.forEach((route, i) => els.push({
      group: "nodes",
      data: { id: portId(n.id, route), owner: n.id, route },
      position: portPlace(at, i, routes.length, rightToLeft),
      classes: "port " + (rightToLeft ? "start" : "end") + (named ? " named" : ""),
      selectable: false,
    }));
  }
  const pairs = new Map<string, number>();
  const pair = (e: { from: string; to: string }) => (e.from < e.to ? e.from + "\n" + e.to : e.to + "\n" + e.from);
  for (const e of wf.edges) pairs.set(pair(e), (pairs.get(pair(e)) || 0) + 1);
  wf.edges.forEach((e, i) => {
    if (!seen.has(e.from) || !seen.has(e.to)) return;
    const classes = [errors.has("e" + i) ? "error" : "", pairs.get(pair(e))! > 1 ? "multi" : "", e.route !== "done" ? "named" : ""].filter(Boolean).join(" ");
    els.push({ group: "edges", data: { id: "e" + i, source: e.from, target: e.to, route: e.route }, classes });
  });
  return els;
}

// The drawing library is a chunk of its own, fetched as soon as the
// designer's code is there: it is read and compiled while the workflow is
// being read, not before.
type Library = typeof CytoscapeLibrary;
let library: Library | null = null;
const loading = import("cytoscape").then((m) => (library = m.default as Library));

const NODE_W = 170;
const NODE_H = 52;
const PAD = 30;
const MIN_ZOOM = 0.1;
const MAX_FIT_ZOOM = 1.2;

// Below this zoom the labels are not drawn (min-zoomed-font-size 7 of 12);
// a drawing that fits only below it opens at the drawing's own size.
export const READABLE_ZOOM = 0.6;
export const OPEN_ZOOM = 1;

// The view a drawing opens with: the whole drawing when it fits at a zoom
// where its labels can be read (as cytoscape's fit would, but from the
// layout's own places: asking cytoscape for the drawing's bounds styles and
// measures every element and label first); a larger one opens at its own
// size on its start (the left-most node, the first of them), and the rest
// is reached by panning and zooming out.
export function fitView(points: { x: number; y: number }[], width: number, height: number, rightToLeft = false) {
  if (!points.length) return { zoom: 1, pan: { x: width / 2, y: height / 2 } };
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  let start = points[0];
  for (const p of points) {
    if (rightToLeft ? p.x > start.x : p.x < start.x) start = p;
    x0 = Math.min(x0, p.x - NODE_W / 2);
    x1 = Math.max(x1, p.x + NODE_W / 2);
    y0 = Math.min(y0, p.y - NODE_H / 2);
    y1 = Math.max(y1, p.y + NODE_H / 2);
  }
  const fit = Math.min((width - 2 * PAD) / (x1 - x0), (height - 2 * PAD) / (y1 - y0));
  if (fit < READABLE_ZOOM) {
    const zoom = OPEN_ZOOM;
    return { zoom, pan: { x: rightToLeft ? width - PAD - zoom * x1 : PAD - zoom * x0, y: height / 2 - zoom * start.y } };
  }
  const zoom = Math.min(MAX_FIT_ZOOM, fit);
  return { zoom, pan: { x: width / 2 - (zoom * (x0 + x1)) / 2, y: height / 2 - (zoom * (y0 + y1)) / 2 } };
}

// The elements in a view first (the nodes in it or at its edge, the edges
// touching them and the nodes at their other ends that lie near the view),
// then the others. Each element costs the drawing library about the same to
// take in, wherever it is, so a large workflow shows its view at once and
// takes the rest in over the next frames. The far ends wait with the rest:
// the library draws its first frame into one picture as large as all the
// elements then in it, and a far end would make that picture many times the
// view.
export function firstInView(els: ElementDefinition[], view: { zoom: number; pan: { x: number; y: number } }, width: number, height: number) {
  const box = (margin: number) => {
    const x0 = -view.pan.x / view.zoom - margin, x1 = (width - view.pan.x) / view.zoom + margin;
    const y0 = -view.pan.y / view.zoom - margin, y1 = (height - view.pan.y) / view.zoom + margin;
    return (p: { x: number; y: number }) => p.x + NODE_W / 2 >= x0 && p.x - NODE_W / 2 <= x1 && p.y + NODE_H / 2 >= y0 && p.y - NODE_H / 2 <= y1;
  };
  const seen = box(40 / view.zoom);
  const near = box(Math.max(width, height) / 2 / view.zoom);
  const at = new Map<string, { x: number; y: number }>();
  for (const e of els) if (e.position) at.set(e.data.id!, e.position);
  const shown = new Set<string>();
  for (const e of els) if (e.position && seen(e.position)) shown.add(e.data.id!);
  const ends = new Set(shown);
  const first: ElementDefinition[] = [], rest: ElementDefinition[] = [];
  for (const e of els) {
    if (e.position || !(shown.has(e.data.source) || shown.has(e.data.target))) continue;
    for (const end of [e.data.source, e.data.target]) if (near(at.get(end)!)) ends.add(end);
  }
  for (const e of els) {
    const now = e.position ? ends.has(e.data.id!) : ends.has(e.data.source) && ends.has(e.data.target) && (shown.has(e.data.source) || shown.has(e.data.target));
    (now ? first : rest).push(e);
  }
  // Nodes before the edges that join them.
  rest.sort((a, b) => (a.position ? 0 : 1) - (b.position ? 0 : 1));
  return { first, rest };
}

// The rectangle of the drawing a view shows (in the layout's units),
// widened by a margin on every side.
export interface Area {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}
export function viewArea(view: { zoom: number; pan: { x: number; y: number } }, width: number, height: number, margin = 0): Area {
  return { x0: -view.pan.x / view.zoom - margin, y0: -view.pan.y / view.zoom - margin,
    x1: (width - view.pan.x) / view.zoom + margin, y1: (height - view.pan.y) / view.zoom + margin };
}

// Whether the straight line from a to b meets the rectangle (clipped to
// it, the line keeps a part).
function crosses(a: { x: number; y: number }, b: { x: number; y: number }, r: Area): boolean {
  let t0 = 0, t1 = 1;
  const dx = b.x - a.x, dy = b.y - a.y;
  for (const [p, q] of [[-dx, a.x - r.x0], [dx, r.x1 - a.x], [-dy, a.y - r.y0], [dy, r.y1 - a.y]]) {
    if (p === 0) {
      if (q < 0) return false;
      continue;
    }
    const t = q / p;
    if (p < 0) {
      if (t > t1) return false;
      t0 = Math.max(t0, t);
    } else {
      if (t < t0) return false;
      t1 = Math.min(t1, t);
    }
  }
  return true;
}

// Of the elements not yet drawn, those an area shows: the nodes in it or
// at its edge, the edges that pass through it (also one whose two ends
// both lie outside) and the nodes at both ends of those, wherever they
// are, so that no line in the view is missing. Nodes come before the edges
// that join them. `at` holds every node's place, drawn or not.
export function wanted(left: ElementDefinition[], at: Map<string, { x: number; y: number }>, r: Area): ElementDefinition[] {
  // A node's centre may lie outside the area while its box is in it: the
  // lines are tested against the area widened by half a node.
  const wide = { x0: r.x0 - NODE_W / 2, y0: r.y0 - NODE_H / 2, x1: r.x1 + NODE_W / 2, y1: r.y1 + NODE_H / 2 };
  const ends = new Set<string>();
  const edges: ElementDefinition[] = [];
  for (const e of left) {
    if (e.position) continue;
    const a = at.get(e.data.source)!, b = at.get(e.data.target)!;
    if (!crosses(a, b, wide)) continue;
    edges.push(e);
    ends.add(e.data.source);
    ends.add(e.data.target);
  }
  const nodes = left.filter((e) => e.position && (ends.has(e.data.id!) || (e.position.x >= wide.x0 && e.position.x <= wide.x1 &&
    e.position.y >= wide.y0 && e.position.y <= wide.y1)));
  return [...nodes, ...edges];
}

// Work done in parts over several tasks, so that the page stays responsive
// and paints between them. Each piece of work is a function doing one part
// of it, answering whether more is left; the pieces run in order. A task
// goes on with the next part while it is expected to end within BUDGET ms
// (the last part's time as the forecast), and always does at least one. The
// first parts run in code the browser has not optimised yet: a slow part
// makes the next tasks do fewer.
export const BUDGET = 20;

export interface TaskOptions {
  // Runs the next task; answers how to call it off.
  next: (fn: () => void) => () => void;
  // Told once every piece is done.
  done: () => void;
  budget?: number;
  now?: () => number;
}

// Answers a function that stops the work (a new layout replaces the
// drawing: nothing of the old one may land in it).
export function inTasks(pieces: (() => boolean)[], o: TaskOptions): () => void {
  const budget = o.budget ?? BUDGET, now = o.now ?? (() => performance.now());
  let stopped = false;
  let cancel = () => {};
  let last = 0;
  let at = 0;
  const step = () => {
    if (stopped) return;
    const began = now();
    do {
      const start = now();
      if (!pieces[at]()) at++;
      last = now() - start;
    } while (at < pieces.length && now() - began + last < budget);
    if (at < pieces.length) cancel = o.next(step);
    else o.done();
  };
  cancel = o.next(step);
  return () => {
    stopped = true;
    cancel();
  };
}

// Elements taken into the drawing per part. Each part is styled and
// measured in its own task (`boundingBox` does both): left to the drawing
// library's next frame, a few hundred elements' styles would make that
// frame a long task.
export const PART = 12;
// Elements taken out per part.
const REMOVED = 300;

// A task after the ones waiting (a message to ourselves, unlike a timer
// not held back to 4 ms once they nest).
function nextTask(fn: () => void): () => void {
  const channel = new MessageChannel();
  let live = true;
  channel.port1.onmessage = () => {
    channel.port1.close();
    if (live) fn();
  };
  channel.port2.postMessage(0);
  return () => {
    live = false;
    channel.port1.close();
  };
}

// In a moment the page is idle (or after 100 ms at the latest).
function idleTask(fn: () => void): () => void {
  if (typeof requestIdleCallback !== "function") return nextTask(fn);
  const id = requestIdleCallback(() => fn(), { timeout: 100 });
  return () => cancelIdleCallback(id);
}

// After the next frame is painted.
function afterFrame(fn: () => void): () => void {
  let timer = 0;
  const frame = requestAnimationFrame(() => {
    timer = window.setTimeout(fn, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

export function Canvas({ wf, selected, errors, lit, onSelect, onComplete, kindName, onConnect }: CanvasProps) {
  const connect = useRef(onConnect);
  connect.current = onConnect;
  const box = useRef<HTMLDivElement>(null);
  const cy = useRef<Core | null>(null);
  const pick = useRef(onSelect);
  pick.current = onSelect;
  // Brings a node into the view when it lies outside it (a choice made in
  // the list); set by the drawing in place.
  const reveal = useRef<(id: string) => void>(() => {});
  // The node last tapped in the drawing: in the view already.
  const tapped = useRef<string | null>(null);
  const completed = useRef(onComplete);
  completed.current = onComplete;
  const [cytoscape, setLibrary] = useState<Library | null>(() => library);
  useEffect(() => {
    if (!cytoscape) loading.then((l) => setLibrary(() => l), () => completed.current?.());
  }, []);
  useEffect(() => {
    if (!cytoscape) return;
    const core = cytoscape({ container: box.current, style: STYLE, layout: { name: "preset" }, wheelSensitivity: 0.3,
      minZoom: MIN_ZOOM, maxZoom: 2.5, boxSelectionEnabled: false, selectionType: "single" });
    core.on("tap", (ev) => {
      if (ev.target === core) pick.current(null);
      else if (ev.target.isNode?.() && !ev.target.hasClass("port")) {
        tapped.current = ev.target.id();
        pick.current(ev.target.id());
      }
    });
    // A node's ports follow it as it moves. A port dragged draws a line
    // from its node; dropped on another node it connects the two by its
    // route, and it goes back beside its node wherever it was dropped.
    const rtl = () => document.documentElement.dir === "rtl";
    const placePorts = (node: any) => {
      const routes: string[] = node.data("routes") || [];
      routes.forEach((route, i) => {
        const port = core.getElementById(portId(node.id(), route));
        if (port.nonempty() && !port.grabbed()) port.position(portPlace(node.position(), i, routes.length, rtl()));
      });
    };
    core.on("position", "node", (ev) => {
      if (!ev.target.hasClass("port")) placePorts(ev.target);
    });
    let ghost: Collection | null = null;
    core.on("drag", "node.port", (ev) => {
      if (!ghost) ghost = core.add({ group: "edges", data: { id: "ghost", source: ev.target.data("owner"), target: ev.target.id() }, classes: "ghost" });
    });
    core.on("free", "node.port", (ev) => {
      const port = ev.target, owner = port.data("owner"), at = port.position();
      ghost?.remove();
      ghost = null;
      const hit = core.nodes().filter((n) => {
        if (n.hasClass("port") || n.id() === owner) return false;
        const p = n.position();
        return Math.abs(p.x - at.x) <= NODE_W / 2 && Math.abs(p.y - at.y) <= NODE_H / 2;
      });
      const node = core.getElementById(owner);
      if (node.nonempty()) placePorts(node);
      if (hit.nonempty()) connect.current?.(owner, port.data("route"), hit[0].id());
    });
    cy.current = core;
    (box.current as any).cy = core;
    return () => {
      core.destroy();
      cy.current = null;
    };
  }, [cytoscape]);
  // The marks as they are now, for elements taken in later.
  const marks = useRef({ errors, lit, selected });
  marks.current = { errors, lit, selected };
  // Only what changed is touched: each change restyles its element.
  const applyMarks = (nodes: any, edges: any) => {
    const { errors, lit, selected } = marks.current;
    const mark = (el: any, cls: string, on: boolean) => {
      if (el.hasClass(cls) !== on) el.toggleClass(cls, on);
    };
    nodes.forEach((n: any) => {
      mark(n, "error", errors.has(n.id()));
      mark(n, "lit", !!lit?.has(n.id()));
      const chosen = n.id() === selected;
      if (chosen !== n.selected()) {
        if (chosen) n.select();
        else n.unselect();
      }
    });
    edges.forEach((e: any) => mark(e, "error", errors.has(e.id())));
  };
  // Structure: laid out, fitted and drawn again whenever nodes or edges
  // change; the view's elements first, then those the view comes to as it
  // is panned or zoomed, the others when the page is idle.
  const rightToLeft = document.documentElement.dir === "rtl";
  const ports = !!onConnect;
  const shape = JSON.stringify([wf.nodes.map((n) => [n.id, n.kind, n.label, kindName?.(n.kind), n.routes]), wf.edges, rightToLeft, ports]);
  // Not whole from the render that changes it on (the drawing itself is
  // redone after the next paint).
  useLayoutEffect(() => {
    box.current!.dataset.complete = "false";
    box.current!.dataset.ready = "false";
  }, [shape, cytoscape]);
  useEffect(() => {
    const core = cy.current;
    if (!core) return;
    const shown = box.current!;
    // The library's switch for telling its renderer of changes (not in its
    // typings).
    const renderer = core as unknown as { notifications(on: boolean): void; notify(event: string, eles: Collection): void };
    const size = () => ({ width: shown.clientWidth || 800, height: shown.clientHeight || 480 });
    // The elements not in the drawing yet, by id.
    const left = new Map<string, ElementDefinition>();
    // Taken in without a word to the renderer (out of the view then): each
    // word would have it draw the view again at the next frame, unchanged.
    // It is told of them as soon as the view moves, and at the end.
    let untold = core.collection();
    const tell = () => {
      if (untold.empty()) return;
      renderer.notify("add", untold);
      untold = core.collection();
    };
    const mark = (added: Collection) => core.batch(() => applyMarks(added.nodes(), added.edges()));
    // Takes in the next PART elements of a list that are not in yet.
    const take = (list: ElementDefinition[], quiet = false) => {
      const part: ElementDefinition[] = [];
      while (part.length < PART && list.length) {
        const e = list.shift()!;
        if (left.delete(e.data.id!)) part.push(e);
      }
      if (!part.length) return;
      if (quiet) renderer.notifications(false);
      try {
        const added = core.add(part);
        // Marked as the drawing is now (a selection made since this layout
        // was asked for included).
        mark(added);
        // A port taken in after its node was moved stands beside it.
        added.filter(".port").forEach((p: any) => {
          const owner = core.getElementById(p.data("owner"));
          const routes: string[] = owner.data("routes") || [];
          if (owner.nonempty()) p.position(portPlace(owner.position(), routes.indexOf(p.data("route")), routes.length, rightToLeft));
        });
        // Styled and measured in this same task (outside a batch, whose end
        // would style them again), before a frame could do it.
        added.boundingBox();
        if (quiet) untold = untold.union(added);
      } finally {
        if (quiet) renderer.notifications(true);
      }
    };
    let view = { zoom: 1, pan: { x: 0, y: 0 } };
    let placed = false; // the view given to the library
    let at = new Map<string, { x: number; y: number }>();
    reveal.current = (id) => {
      const p = at.get(id);
      if (!p) return;
      const now = placed ? { zoom: core.zoom(), pan: core.pan() } : view;
      const { width, height } = size();
      const r = viewArea(now, width, height);
      if (p.x - NODE_W / 2 >= r.x0 && p.x + NODE_W / 2 <= r.x1 && p.y - NODE_H / 2 >= r.y0 && p.y + NODE_H / 2 <= r.y1) return;
      const centred = { zoom: now.zoom, pan: { x: width / 2 - now.zoom * p.x, y: height / 2 - now.zoom * p.y } };
      if (placed) core.viewport(centred);
      else view = centred;
    };
    let cancel = nextTask(() => {
      const els = elements(wf, errors, lit, kindName, rightToLeft, ports);
      for (const e of els) left.set(e.data.id!, e);
      at = new Map(els.flatMap((e) => (e.position && !e.data.owner ? [[e.data.id!, e.position]] : [])));
      const { width, height } = size();
      view = fitView([...at.values()], width, height, rightToLeft);
      // A node chosen before this layout stays in sight.
      if (marks.current.selected) reveal.current(marks.current.selected);
      const { first } = firstInView(els, view, width, height);
      // Edges before the nodes they join (a node taken out takes its edges).
      const old = core.edges().union(core.nodes());
      let taken = 0;
      const finish = () => {
        shown.dataset.ready = "true";
        shown.dataset.complete = "true";
        completed.current?.();
      };
      cancel = inTasks([
        () => {
          core.remove(old.slice(taken, (taken += REMOVED)));
          return taken < old.length;
        },
        () => {
          core.viewport(view);
          placed = true;
          return false;
        },
        // The view's elements in parts, the renderer told of them once
        // they are all in: it draws the view whole once, not part by part.
        () => {
          take(first, true);
          return first.length > 0;
        },
      ], {
        next: nextTask,
        done: () => {
          tell();
          // Said on the element once the view's elements are all in: how
          // many nodes the drawing has.
          shown.dataset.nodes = String(at.size);
          if (!left.size) return finish();
          // The rest waits until the view has been on screen for a frame.
          cancel = afterFrame(() => {
            // What the view shows, taken in first, in tasks right after each
            // other (the lines out of it and the nodes at their far ends,
            // mostly); the others nearest the view first, in idle time.
            // Once the view's own are in, the drawing is ready: every node
            // is either in it or taken in as soon as the view comes to it.
            // A view that moves takes in a quarter of a view ahead of it on
            // every side, as it is likely to go on.
            let soon: ElementDefinition[] = [];
            // The canvas' size as the library keeps it (not read from the
            // page at each move).
            const want = (ahead: number) => {
              const width = core.width() || 800, height = core.height() || 480;
              const margin = ahead * Math.max(width, height) / core.zoom();
              soon = wanted([...left.values()], at, viewArea({ zoom: core.zoom(), pan: core.pan() }, width, height, margin));
            };
            want(0);
            const middle = viewArea({ zoom: core.zoom(), pan: core.pan() }, core.width() || 800, core.height() || 480);
            const mx = (middle.x0 + middle.x1) / 2, my = (middle.y0 + middle.y1) / 2;
            const away = (e: ElementDefinition) => {
              const p = e.position ?? at.get(e.data.source)!;
              return (p.x - mx) ** 2 + (p.y - my) ** 2;
            };
            // Nodes before edges, so that an edge's ends are in before it.
            const idle = [...left.values()].sort((a, b) => (a.position ? 0 : 1) - (b.position ? 0 : 1) || away(a) - away(b));
            // The wait for the next task: a task right away while the view
            // wants elements, else an idle moment; a move of the view cuts
            // an idle wait short.
            let waiting: { run: () => void; stop: () => void; idle: boolean } | null = null;
            const next = (fn: () => void) => {
              const run = () => {
                waiting = null;
                fn();
              };
              const idle = !soon.length;
              waiting = { run, idle, stop: idle ? idleTask(run) : nextTask(run) };
              return () => {
                waiting?.stop();
                waiting = null;
              };
            };
            const moved = () => {
              tell();
              want(1 / 4);
              if (soon.length && waiting?.idle) {
                waiting.stop();
                waiting.idle = false;
                waiting.stop = nextTask(waiting.run);
              }
            };
            // A node dragged elsewhere takes its lines with it.
            const dragged = (ev: EventObject) => {
              if (ev.target.hasClass("port")) return;
              at.set(ev.target.id(), { ...ev.target.position() });
              moved();
            };
            // (A larger canvas shows more.)
            core.on("viewport resize", moved);
            core.on("dragfree", "node", dragged);
            const quit = () => {
              if (core.destroyed()) return;
              core.off("viewport resize", moved);
              core.off("dragfree", "node", dragged);
            };
            let stop = () => {};
            const rest = () => {
              shown.dataset.ready = "true";
              stop = inTasks([() => {
                if (soon.length) take(soon);
                else take(idle, true);
                return left.size > 0;
              }], {
                next,
                done: () => {
                  quit();
                  tell();
                  finish();
                },
              });
            };
            // The task that completes the view ends there, so that the
            // frame showing it comes first.
            if (soon.length) {
              stop = inTasks([() => {
                take(soon);
                return soon.length > 0;
              }], { next: nextTask, done: rest });
            } else rest();
            cancel = () => {
              stop();
              quit();
            };
          });
        },
      });
    });
    return () => {
      reveal.current = () => {};
      cancel();
    };
  }, [shape, cytoscape]);
  // A node chosen in the list is brought into the view.
  useEffect(() => {
    if (selected && selected !== tapped.current) reveal.current(selected);
    tapped.current = null;
  }, [selected]);
  // Marks: errors, lit nodes and the selection change without a new layout.
  useEffect(() => {
    const core = cy.current;
    if (!core) return;
    core.batch(() => applyMarks(core.nodes(), core.edges()));
  }, [shape, cytoscape, selected, [...errors].join("\n"), [...(lit || [])].join("\n")]);
  // Zoom in and out about the middle of the view, and the whole graph
  // fitted into it (the wheel and a pinch zoom too).
  const zoomBy = (factor: number) => {
    const core = cy.current;
    if (!core) return;
    const level = Math.min(core.maxZoom(), Math.max(core.minZoom(), core.zoom() * factor));
    core.zoom({ level, renderedPosition: { x: core.width() / 2, y: core.height() / 2 } });
  };
  const fitAll = () => {
    const core = cy.current;
    if (!core) return;
    // A graph too large to read whole is fitted all the same when asked.
    if (core.nodes().length) core.fit(undefined, PAD);
  };
  return (
    <div class="wf-canvas-box">
      <div class="wf-zoom" role="toolbar" aria-label={t("automation.zoom")} aria-controls="wf-canvas">
        <button type="button" id="wf-zoom-in" aria-label={t("automation.zoom_in")} title={t("automation.zoom_in")} onClick={() => zoomBy(1.25)}>+</button>
        <button type="button" id="wf-zoom-out" aria-label={t("automation.zoom_out")} title={t("automation.zoom_out")} onClick={() => zoomBy(0.8)}>−</button>
        <button type="button" id="wf-fit" onClick={fitAll}>{t("automation.fit")}</button>
      </div>
      <div ref={box} id="wf-canvas" class="wf-canvas" role="img" dir="ltr"
        aria-label={t("automation.canvas_label", { name: wf.name || wf.id || t("automation.untitled"), count: formatNumber(wf.nodes.length) })} />
    </div>
  );
}
