// The designer's drawing of a workflow: nodes placed by our layout, edges
// labelled with their routes, nodes with a failed check marked, a running
// or visited node lit. Clicking a node selects it; dragging moves it for
// this visit only (the document keeps no positions).
import type CytoscapeLibrary from "cytoscape";
import type { Core, ElementDefinition } from "cytoscape";
import { useEffect, useRef, useState } from "preact/hooks";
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
  // Edges between the same two nodes are curved apart; the rest are
  // straight, which is much cheaper to draw.
  { selector: "edge.multi", style: { "curve-style": "bezier" } },
  { selector: "edge.error", style: { "line-color": "#a8201a", "target-arrow-color": "#a8201a", "line-style": "dashed" } },
];

// The drawing's elements: positions from the layout, repeated ids drawn
// once, edges to missing nodes left out (the check names them).
export function elements(wf: Workflow, errors: Set<string>, lit: Set<string> = new Set(),
  kindName: (kind: string) => string = (k) => k): ElementDefinition[] {
  const points = layout(wf);
  const seen = new Set<string>();
  const els: ElementDefinition[] = [];
  for (const n of wf.nodes) {
    if (seen.has(n.id)) continue;
    seen.add(n.id);
    const classes = ["f-" + familyOf(n.kind), errors.has(n.id) ? "error" : "", lit.has(n.id) ? "lit" : ""].filter(Boolean).join(" ");
    els.push({
      group: "nodes",
      data: { id: n.id, text: (n.label || n.id) + "\n" + kindName(n.kind) },
      position: { ...points.get(n.id)! },
      classes,
    });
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
export function fitView(points: { x: number; y: number }[], width: number, height: number) {
  if (!points.length) return { zoom: 1, pan: { x: width / 2, y: height / 2 } };
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  let start = points[0];
  for (const p of points) {
    if (p.x < start.x) start = p;
    x0 = Math.min(x0, p.x - NODE_W / 2);
    x1 = Math.max(x1, p.x + NODE_W / 2);
    y0 = Math.min(y0, p.y - NODE_H / 2);
    y1 = Math.max(y1, p.y + NODE_H / 2);
  }
  const fit = Math.min((width - 2 * PAD) / (x1 - x0), (height - 2 * PAD) / (y1 - y0));
  if (fit < READABLE_ZOOM) {
    const zoom = OPEN_ZOOM;
    return { zoom, pan: { x: PAD - zoom * x0, y: height / 2 - zoom * start.y } };
  }
  const zoom = Math.min(MAX_FIT_ZOOM, fit);
  return { zoom, pan: { x: width / 2 - (zoom * (x0 + x1)) / 2, y: height / 2 - (zoom * (y0 + y1)) / 2 } };
}

// The elements in a view first (the nodes in it or at its edge, the edges
// touching them and the nodes at their other ends), then the others. Each
// element costs the drawing library about the same to take in, wherever
// it is, so a large workflow shows its view at once and takes the rest in
// over the next frames.
export function firstInView(els: ElementDefinition[], view: { zoom: number; pan: { x: number; y: number } }, width: number, height: number) {
  const margin = 40 / view.zoom;
  const x0 = -view.pan.x / view.zoom - margin, x1 = (width - view.pan.x) / view.zoom + margin;
  const y0 = -view.pan.y / view.zoom - margin, y1 = (height - view.pan.y) / view.zoom + margin;
  const seen = (p: { x: number; y: number }) => p.x + NODE_W / 2 >= x0 && p.x - NODE_W / 2 <= x1 && p.y + NODE_H / 2 >= y0 && p.y - NODE_H / 2 <= y1;
  const shown = new Set<string>();
  for (const e of els) if (e.position && seen(e.position)) shown.add(e.data.id!);
  const ends = new Set(shown);
  const first: ElementDefinition[] = [], rest: ElementDefinition[] = [];
  for (const e of els) {
    if (e.position || !(shown.has(e.data.source) || shown.has(e.data.target))) continue;
    ends.add(e.data.source);
    ends.add(e.data.target);
  }
  for (const e of els) {
    const now = e.position ? ends.has(e.data.id!) : shown.has(e.data.source) || shown.has(e.data.target);
    (now ? first : rest).push(e);
  }
  // Nodes before the edges that join them.
  rest.sort((a, b) => (a.position ? 0 : 1) - (b.position ? 0 : 1));
  return { first, rest };
}

// Elements taken in per frame after the first.
const PER_FRAME = 60;

export function Canvas({ wf, selected, errors, lit, onSelect, onComplete, kindName }: CanvasProps) {
  const box = useRef<HTMLDivElement>(null);
  const cy = useRef<Core | null>(null);
  const pick = useRef(onSelect);
  pick.current = onSelect;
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
      else if (ev.target.isNode?.()) pick.current(ev.target.id());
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
  // change; the view's elements first, the others in the frames after.
  const shape = JSON.stringify([wf.nodes.map((n) => [n.id, n.kind, n.label, kindName?.(n.kind)]), wf.edges]);
  useEffect(() => {
    const core = cy.current;
    if (!core) return;
    const els = elements(wf, errors, lit, kindName);
    const width = box.current!.clientWidth || 800, height = box.current!.clientHeight || 480;
    const view = fitView(els.flatMap((e) => (e.position ? [e.position] : [])), width, height);
    const { first, rest } = firstInView(els, view, width, height);
    core.batch(() => {
      core.elements().remove();
      core.add(first);
    });
    core.viewport(view);
    // Said on the element: how many nodes the drawing has, and whether all
    // of them are taken in yet.
    const shown = box.current!;
    shown.dataset.nodes = String(els.filter((e) => e.position).length);
    shown.dataset.complete = String(!rest.length);
    // The rest waits until the view has been on screen for a frame, then
    // comes in a part per frame, each after that frame is painted.
    let frame = 0;
    let timer = 0;
    const later = (fn: () => void) => {
      frame = requestAnimationFrame(() => {
        timer = window.setTimeout(fn, 0);
      });
    };
    const more = () => {
      const added = core.add(rest.splice(0, PER_FRAME));
      core.batch(() => applyMarks(added.nodes(), added.edges()));
      if (rest.length) later(more);
      else {
        shown.dataset.complete = "true";
        completed.current?.();
      }
    };
    if (rest.length) later(() => later(more));
    else completed.current?.();
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [shape, cytoscape]);
  // Marks: errors, lit nodes and the selection change without a new layout.
  useEffect(() => {
    const core = cy.current;
    if (!core) return;
    core.batch(() => applyMarks(core.nodes(), core.edges()));
  }, [shape, cytoscape, selected, [...errors].join("\n"), [...(lit || [])].join("\n")]);
  return <div ref={box} id="wf-canvas" class="wf-canvas" role="img"
    aria-label={t("automation.canvas_label", { name: wf.name || wf.id || t("automation.untitled"), count: formatNumber(wf.nodes.length) })} />;
}
