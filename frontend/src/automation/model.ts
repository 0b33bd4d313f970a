// The workflow document as the manager reads and writes it, the palette of
// node kinds with the routes and settings each kind takes, and the reading
// of the publish check's messages back onto the nodes and edges they name.

export interface WfNode {
  id: string;
  kind: string;
  label: string;
  routes: string[];
  extra: Record<string, unknown> | null;
  interactions: unknown[];
}
export interface WfEdge {
  from: string;
  to: string;
  route: string;
}
export interface Workflow {
  id: string;
  name: string;
  description: string;
  active: boolean;
  disabled: boolean;
  timezone: string;
  budget: { max_cost: number; max_steps: number };
  guard_profile: string;
  meta: Record<string, unknown> & { deliver_to?: string[]; system?: boolean };
  nodes: WfNode[];
  edges: WfEdge[];
  requires: string[];
}

export type Family = "start" | "route" | "wait" | "act" | "out" | "plugin";

// The settings that name something that must exist, and what they name: the
// inspector offers those as a list to pick from.
export type PickerKind = "staff" | "fs_input" | "channel" | "group" | "workflow" | "routine" | "skill" | "server";
const PICKED: Record<string, PickerKind> = {
  staff: "staff", fs_input: "fs_input", channel: "channel", group: "group", workflow_id: "workflow",
  routine: "routine", skill: "skill", server: "server",
};
export function pickerOf(key: string): PickerKind | null {
  return PICKED[key] ?? null;
}

// One kind of the palette: its default routes and the `extra` settings the
// inspector offers (key, and whether it is a long text).
export interface Kind {
  kind: string;
  family: Family;
  routes: string[];
  fields: { key: string; long?: boolean }[];
  label?: string;
}

const f = (...keys: string[]) => keys.map((key) => ({ key, long: key === "task" || key === "content" || key === "text" || key === "prompt" }));

export const KINDS: Kind[] = [
  { kind: "start.on_demand", family: "start", routes: ["done"], fields: [] },
  { kind: "start.schedule", family: "start", routes: ["done"], fields: f("cron") },
  { kind: "start.interval", family: "start", routes: ["done"], fields: f("seconds") },
  { kind: "start.briefing", family: "start", routes: ["done"], fields: f("cron") },
  { kind: "start.channel", family: "start", routes: ["done"], fields: f("channel") },
  { kind: "start.fs_input", family: "start", routes: ["done"], fields: f("fs_input") },
  { kind: "start.folder", family: "start", routes: ["done"], fields: f("fs_input", "path") },
  { kind: "start.file_update", family: "start", routes: ["done"], fields: f("fs_input", "path") },
  { kind: "route.condition", family: "route", routes: ["in", "out"], fields: f("field", "pattern") },
  { kind: "route.time", family: "route", routes: ["in", "out"], fields: f("window", "days") },
  { kind: "route.parallel", family: "route", routes: ["done"], fields: [] },
  { kind: "wait.reply", family: "wait", routes: ["reply", "timeout"], fields: f("channel", "peer", "pattern", "timeout_secs") },
  { kind: "wait.delay", family: "wait", routes: ["done"], fields: f("delay_secs") },
  { kind: "act.agent", family: "act", routes: ["done"], fields: f("staff", "task") },
  { kind: "act.task", family: "act", routes: ["done"], fields: f("staff", "task") },
  { kind: "act.notify", family: "act", routes: ["done"], fields: f("channel", "peer", "text") },
  { kind: "out.deliver", family: "out", routes: ["done"], fields: f("channel", "peer", "text") },
  { kind: "act.interface", family: "act", routes: ["done"], fields: f("channel", "interface", "target") },
  { kind: "act.web", family: "act", routes: ["done"], fields: f("query", "url") },
  { kind: "act.skill", family: "act", routes: ["done"], fields: f("skill") },
  { kind: "act.mcp", family: "act", routes: ["done"], fields: f("server", "tool", "args") },
  { kind: "act.call_workflow", family: "act", routes: ["done"], fields: f("workflow_id") },
  { kind: "act.routine", family: "act", routes: ["done"], fields: f("routine") },
  { kind: "act.archive", family: "act", routes: ["done"], fields: f("source") },
  { kind: "act.group", family: "act", routes: ["done"], fields: f("group", "text") },
  { kind: "act.group.post", family: "act", routes: ["done"], fields: f("group", "text") },
  { kind: "act.group.task", family: "act", routes: ["done"], fields: f("group", "title") },
  { kind: "act.group.event", family: "act", routes: ["done"], fields: f("group", "title", "start") },
  { kind: "act.group.note", family: "act", routes: ["done"], fields: f("group", "content") },
  { kind: "act.email.attachments", family: "act", routes: ["done"], fields: f("message_id") },
  ...["read", "write", "edit", "append", "search", "list", "delete"].map((op) => ({
    kind: "act.file." + op,
    family: "act" as Family,
    routes: ["done"],
    fields: f(...(op === "write" || op === "append" ? ["path", "content"] : op === "edit" ? ["path", "old_string", "new_string"] : op === "search" ? ["path", "query"] : ["path"])),
  })),
];

export function familyOf(kind: string): Family {
  const head = kind.split(".")[0];
  return head === "start" || head === "route" || head === "wait" || head === "act" || head === "out" ? (head as Family) : "plugin";
}

export function kindOf(kind: string, plugins: Kind[] = []): Kind {
  return KINDS.find((k) => k.kind === kind) || plugins.find((k) => k.kind === kind) || { kind, family: familyOf(kind), routes: ["done"], fields: [] };
}

// The kinds the plugins contribute, from GET /api/plugins/nodes (each entry
// names its kind; routes and settings when the plugin gives them).
export function pluginKinds(answer: unknown): Kind[] {
  const list = Array.isArray(answer) ? answer : (answer as { nodes?: unknown[] } | null)?.nodes || [];
  const out: Kind[] = [];
  for (const raw of list) {
    const n = raw as Record<string, unknown>;
    const kind = typeof n?.kind === "string" ? n.kind : typeof n?.type === "string" ? n.type : "";
    if (!kind || KINDS.some((k) => k.kind === kind)) continue;
    const routes = Array.isArray(n.routes) ? n.routes.filter((r): r is string => typeof r === "string") : [];
    // Settings as names, as {key|name} objects, or as an object of names.
    const raw_fields = Array.isArray(n.fields) ? n.fields : n.fields && typeof n.fields === "object" ? Object.keys(n.fields) : [];
    const fields = raw_fields
      .map((x) => (typeof x === "string" ? x : typeof x === "object" && x ? ((x as any).key ?? (x as any).name) : null))
      .filter((x): x is string => typeof x === "string" && !!x)
      .map((key) => ({ key }));
    const label = typeof n.title === "string" && n.title ? n.title : typeof n.label === "string" ? n.label : undefined;
    out.push({ kind, family: "plugin", routes: routes.length ? routes : ["done"], fields, label });
  }
  return out;
}

export function emptyWorkflow(id: string, name: string): Workflow {
  return {
    id, name, description: "", active: false, disabled: false, timezone: "", budget: { max_cost: 0, max_steps: 100 },
    guard_profile: "", meta: {}, nodes: [], edges: [], requires: [],
  };
}

// A document as some other writer sent it (the assistant's model gives only
// what it thought of) in the full shape the designer edits; "outputs" is
// read as the other name of "routes" and of "deliver_to", as the manager
// reads them.
export function normalize(raw: unknown): Workflow {
  const w = (raw && typeof raw === "object" ? raw : {}) as Record<string, any>;
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
  const meta = w.meta && typeof w.meta === "object" && !Array.isArray(w.meta) ? { ...w.meta } : {};
  if (meta.deliver_to === undefined && meta.outputs !== undefined) meta.deliver_to = meta.outputs;
  delete meta.outputs;
  meta.deliver_to = texts(meta.deliver_to);
  const budget = w.budget && typeof w.budget === "object" ? w.budget : {};
  return {
    id: text(w.id), name: text(w.name), description: text(w.description), active: w.active === true, disabled: w.disabled === true,
    timezone: text(w.timezone),
    budget: { max_cost: typeof budget.max_cost === "number" ? budget.max_cost : 0, max_steps: typeof budget.max_steps === "number" ? budget.max_steps : w.budget ? 100 : 0 },
    guard_profile: text(w.guard_profile), meta,
    nodes: (Array.isArray(w.nodes) ? w.nodes : []).filter((n: any) => n && typeof n === "object").map((n: any) => ({
      id: text(n.id), kind: text(n.kind), label: text(n.label), routes: texts(n.routes ?? n.outputs),
      extra: n.extra && typeof n.extra === "object" && !Array.isArray(n.extra) ? n.extra : {},
      interactions: Array.isArray(n.interactions) ? n.interactions : [],
    })),
    edges: (Array.isArray(w.edges) ? w.edges : []).filter((e: any) => e && typeof e === "object").map((e: any) => ({ from: text(e.from), to: text(e.to), route: text(e.route) || "done" })),
    requires: texts(w.requires),
  };
}

// A node id not yet in the workflow, from the kind's last word.
export function freshNodeId(wf: Workflow, kind: string): string {
  const base = (kind.split(".").pop() || "node").replace(/[^A-Za-z0-9_-]/g, "") || "node";
  const taken = new Set(wf.nodes.map((n) => n.id));
  for (let i = 1; ; i++) if (!taken.has(base + i)) return base + i;
}

export function addNode(wf: Workflow, kind: Kind): { wf: Workflow; id: string } {
  const id = freshNodeId(wf, kind.kind);
  const node: WfNode = { id, kind: kind.kind, label: "", routes: [...kind.routes], extra: {}, interactions: [] };
  return { wf: { ...wf, nodes: [...wf.nodes, node] }, id };
}

export function removeNode(wf: Workflow, id: string): Workflow {
  return { ...wf, nodes: wf.nodes.filter((n) => n.id !== id), edges: wf.edges.filter((e) => e.from !== id && e.to !== id) };
}

// Renaming a node carries its edges along.
export function renameNode(wf: Workflow, from: string, to: string): Workflow {
  if (from === to) return wf;
  return {
    ...wf,
    nodes: wf.nodes.map((n) => (n.id === from ? { ...n, id: to } : n)),
    edges: wf.edges.map((e) => ({ ...e, from: e.from === from ? to : e.from, to: e.to === from ? to : e.to })),
  };
}

export function isSystem(wf: Pick<Workflow, "id" | "meta">): boolean {
  return wf.id.startsWith("sys-") || wf.meta?.system === true;
}

// Where the check's messages belong: to a node (by the id they quote), to an
// edge, or to the workflow as a whole. The messages quote ids between
// single quotes right after "node" or "edge".
export interface Placed {
  nodes: Map<string, string[]>;
  edges: Map<number, string[]>;
  general: string[];
}

export function splitMessages(error: string): string[] {
  // The check joins its messages with "; "; a node id may itself hold "; "
  // only inside quotes, which the joins never are.
  const out: string[] = [];
  let quote = false;
  let start = 0;
  for (let i = 0; i < error.length; i++) {
    if (error[i] === "'") quote = !quote;
    else if (!quote && error.startsWith("; ", i)) {
      out.push(error.slice(start, i));
      start = i + 2;
      i++;
    }
  }
  out.push(error.slice(start));
  return out.map((m) => m.trim()).filter(Boolean);
}

export function placeMessages(wf: Workflow, error: string): Placed {
  const placed: Placed = { nodes: new Map(), edges: new Map(), general: [] };
  const ids = new Set(wf.nodes.map((n) => n.id));
  const put = <K>(map: Map<K, string[]>, key: K, m: string) => map.set(key, [...(map.get(key) || []), m]);
  for (const m of splitMessages(error)) {
    const node = /^node '(.*?)'(?= |$)/.exec(m);
    if (node && ids.has(node[1])) {
      put(placed.nodes, node[1], m);
      continue;
    }
    const edge = /^edge '(.*?)'/.exec(m);
    if (edge) {
      const name = edge[1];
      const index = wf.edges.findIndex((e) => name === e.from || name === `${e.from}-${e.route}`);
      if (index >= 0) {
        put(placed.edges, index, m);
        // The node the edge leaves carries the message too, when it exists.
        const from = wf.edges[index].from;
        if (ids.has(from)) put(placed.nodes, from, m);
        continue;
      }
    }
    const dup = /^duplicate node id '(.*)'$/.exec(m);
    if (dup && ids.has(dup[1])) {
      put(placed.nodes, dup[1], m);
      continue;
    }
    placed.general.push(m);
  }
  return placed;
}

// The text value of a setting, for the inspector.
export function settingText(node: WfNode, key: string): string {
  const v = node.extra?.[key];
  if (v === undefined || v === null) return "";
  if (Array.isArray(v) && v.every((x) => typeof x === "string")) return v.join(", ");
  return typeof v === "string" ? v : JSON.stringify(v);
}

// Settings kept as lists of texts (the weekdays of a time gate).
const LISTS = new Set(["days"]);

export function setSetting(node: WfNode, key: string, value: string): WfNode {
  const extra = { ...(node.extra || {}) };
  if (value === "") delete extra[key];
  else extra[key] = LISTS.has(key) ? value.split(",").map((d) => d.trim()).filter(Boolean) : value;
  return { ...node, extra };
}

// The arguments of a step ("args", an object) as rows of name and value, and
// back. A value is kept as text unless the tool's parameters (a JSON schema)
// give the name another type, or the value the rows were made from was not
// a text: then a number, true/false or JSON typed in the row is read as
// such, and anything that does not read stays the text it is (the tool's
// own answer then says what it wanted).
export function argRows(args: unknown): [string, string][] {
  if (!args || typeof args !== "object" || Array.isArray(args)) return [];
  return Object.entries(args as Record<string, unknown>).map(([k, v]) => [k, typeof v === "string" ? v : JSON.stringify(v)]);
}

type Schema = { properties?: Record<string, { type?: string | string[] }> } | null | undefined;

function typeOf(schema: Schema, key: string): string {
  const t = schema?.properties?.[key]?.type;
  const list = Array.isArray(t) ? t : t ? [t] : [];
  return list.find((x) => x !== "null") || list[0] || "";
}

function readAs(type: string, text: string): unknown {
  const trimmed = text.trim();
  if (type === "string") return text;
  if (type === "number" || type === "integer") {
    const n = Number(trimmed);
    return trimmed !== "" && Number.isFinite(n) && (type === "number" || Number.isInteger(n)) ? n : text;
  }
  if (type === "boolean") return trimmed === "true" ? true : trimmed === "false" ? false : text;
  try {
    return JSON.parse(trimmed);
  } catch {
    return text;
  }
}

export function argsFromRows(rows: [string, string][], schema?: Schema, before?: unknown): Record<string, unknown> {
  const was = before && typeof before === "object" && !Array.isArray(before) ? (before as Record<string, unknown>) : {};
  const out: Record<string, unknown> = {};
  for (const [raw, text] of rows) {
    const key = raw.trim();
    if (!key) continue;
    const type = typeOf(schema, key) || (key in was && typeof was[key] !== "string" ? "json" : "string");
    out[key] = readAs(type, text);
  }
  return out;
}

// The names a tool's parameters offer for its rows, required ones first.
export function argNames(schema: unknown): string[] {
  const s = schema as { properties?: Record<string, unknown>; required?: unknown } | null;
  const names = Object.keys(s?.properties || {});
  const required = Array.isArray(s?.required) ? s!.required.filter((x): x is string => typeof x === "string") : [];
  return [...required.filter((r) => names.includes(r)), ...names.filter((n) => !required.includes(n))];
}
