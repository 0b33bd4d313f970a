// The designer's drawing of a workflow: nodes placed by our layout, edges
// labelled with their routes, nodes with a failed check marked, a running
// or visited node lit. Clicking a node selects it; dragging moves it for
// this visit only (the document keeps no positions).
import cytoscape, { type Core, type ElementDefinition } from "cytoscape";
import { useEffect, useRef } from "preact/hooks";
import { layout } from "./layout";
import { familyOf, type Workflow } from "./model";

export interface CanvasProps {
  wf: Workflow;
  selected: string | null;
  errors: Set<string>;
  lit?: Set<string>;
  onSelect: (id: string | null) => void;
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
export function elements(wf: Workflow, errors: Set<string>, lit: Set<string> = new Set()): ElementDefinition[] {
  const points = layout(wf);
  const seen = new Set<string>();
  const els: ElementDefinition[] = [];
  for (const n of wf.nodes) {
    if (seen.has(n.id)) continue;
    seen.add(n.id);
    const classes = ["f-" + familyOf(n.kind), errors.has(n.id) ? "error" : "", lit.has(n.id) ? "lit" : ""].filter(Boolean).join(" ");
    els.push({
      group: "nodes",
      data: { id: n.id, text: (n.label || n.id) + "\n" + n.kind },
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

const NODE_W = 170;
const NODE_H = 52;
const PAD = 30;
const MIN_ZOOM = 0.1;
const MAX_FIT_ZOOM = 1.2;

// The view that shows the whole drawing (as cytoscape's fit would, but from
// the layout's own places: asking cytoscape for the drawing's bounds styles
// and measures every element and label first, which is most of the cost of
// a large workflow).
export function fitView(points: { x: number; y: number }[], width: number, height: number) {
  if (!points.length) return { zoom: 1, pan: { x: width / 2, y: height / 2 } };
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const p of points) {
    x0 = Math.min(x0, p.x - NODE_W / 2);
    x1 = Math.max(x1, p.x + NODE_W / 2);
    y0 = Math.min(y0, p.y - NODE_H / 2);
    y1 = Math.max(y1, p.y + NODE_H / 2);
  }
  const fit = Math.min((width - 2 * PAD) / (x1 - x0), (height - 2 * PAD) / (y1 - y0));
  const zoom = Math.max(MIN_ZOOM, Math.min(MAX_FIT_ZOOM, fit));
  return { zoom, pan: { x: width / 2 - (zoom * (x0 + x1)) / 2, y: height / 2 - (zoom * (y0 + y1)) / 2 } };
}

export function Canvas({ wf, selected, errors, lit, onSelect }: CanvasProps) {
  const box = useRef<HTMLDivElement>(null);
  const cy = useRef<Core | null>(null);
  const pick = useRef(onSelect);
  pick.current = onSelect;
  useEffect(() => {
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
  }, []);
  // Structure: drawn again and fitted whenever nodes or edges change.
  const shape = JSON.stringify([wf.nodes.map((n) => [n.id, n.kind, n.label]), wf.edges]);
  useEffect(() => {
    const core = cy.current;
    if (!core) return;
    const els = elements(wf, errors, lit);
    core.batch(() => {
      core.elements().remove();
      core.add(els);
    });
    const points = els.flatMap((e) => (e.position ? [e.position] : []));
    core.viewport(fitView(points, box.current!.clientWidth || 800, box.current!.clientHeight || 480));
  }, [shape]);
  // Marks: errors, lit nodes and the selection change without a new layout.
  useEffect(() => {
    const core = cy.current;
    if (!core) return;
    // Only what changed is touched: each change restyles its element.
    const mark = (el: any, cls: string, on: boolean) => {
      if (el.hasClass(cls) !== on) el.toggleClass(cls, on);
    };
    core.batch(() => {
      core.nodes().forEach((n) => {
        mark(n, "error", errors.has(n.id()));
        mark(n, "lit", !!lit?.has(n.id()));
        const chosen = n.id() === selected;
        if (chosen !== n.selected()) {
          if (chosen) n.select();
          else n.unselect();
        }
      });
      core.edges().forEach((e) => mark(e, "error", errors.has(e.id())));
    });
  }, [shape, selected, [...errors].join("\n"), [...(lit || [])].join("\n")]);
  return <div ref={box} id="wf-canvas" class="wf-canvas" role="img" aria-label={wf.name || wf.id} />;
}
