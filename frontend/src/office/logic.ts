// The office's rules that need no page: the bodies the editors send (rooms
// and routines are replaced whole, staff members merged), the order of a
// room's turns as its events move it, the last routine plan a planner's
// reply proposes, and small list helpers.

export interface Trigger {
  id: string;
  kind: string;
  label: string;
  config: unknown;
  enabled: boolean;
}
export type Interaction = Trigger;

export interface Room {
  id: string;
  title: string;
  company_id: string;
  proposition: string;
  workspace: string;
  members: string[];
  member_priorities: Record<string, number>;
  triggers: Trigger[];
  interactions: Interaction[];
  auto_output: boolean;
  enabled: boolean;
  created_at: string;
  updated_at: string;
}

export interface RoomMessage {
  id: string;
  group_id: string;
  role: string;
  author: string;
  content: string;
  created_at: string;
  meta: any;
}

export interface Assignment {
  workspace: string;
  task: string;
  channels: string[];
  enabled: boolean;
}
export interface Staff {
  name: string;
  title: string;
  company: string;
  model: string;
  skills: string[];
  assignments: Assignment[];
  brief: string;
  enabled: boolean;
  guard: { scope: string[]; confirm_on: string[] };
}

export interface Routine {
  id: string;
  title: string;
  company_id: string;
  prompt: string;
  cron: string;
  enabled: boolean;
  workspace_id: string;
  directory: string;
  session_id: string;
  script: string;
  notes: string;
  files: unknown[];
  provider_id: string;
  model_id: string;
  last_run: string | null;
  next_run: string;
  created_at: string;
  updated_at: string;
  last_status: string;
  status_note: string;
  panicked: boolean;
  error_streak: number;
}

export const TRIGGER_KINDS = ["interval", "schedule", "briefing", "folder", "channel", "fs_input"];
export const INTERACTION_KINDS = ["task", "event", "channel", "archive", "workflow"];

// The settings each kind reads, as a starting point for the editor
// (`${name}` places are filled when the trigger or interaction runs).
const TEMPLATES: Record<string, Record<string, unknown>> = {
  "trigger:interval": { every_secs: 3600, template: "" },
  "trigger:schedule": { cron: "0 9 * * *", template: "" },
  "trigger:briefing": { cron: "0 8 * * 1-5", template: "" },
  "trigger:folder": { path: "", workspace: "", template: "" },
  "trigger:channel": { channel: "", mention_only: false },
  "trigger:fs_input": { input: "", template: "" },
  "interaction:task": { title: "", assignee: "", due: "", priority: "normal", details: "" },
  "interaction:event": { title: "", start: "", end: "", location: "", participants: "" },
  "interaction:channel": { workspace: "", channel: "", to: "", template: "" },
  "interaction:archive": { workspace: "", category: "misc", source: "${path}" },
  "interaction:workflow": { workspace: "", workflow_id: "" },
};
export function configTemplate(what: "trigger" | "interaction", kind: string): unknown {
  const t = TEMPLATES[what + ":" + kind];
  return t ? { ...t } : null;
}

// A record's kind changed: its settings follow when they were still the
// old kind's starting point (or none); settings written by hand stay.
export function changeKind<T extends Trigger>(what: "trigger" | "interaction", x: T, kind: string): T {
  const untouched = x.config === null || x.config === undefined || JSON.stringify(x.config) === JSON.stringify(configTemplate(what, x.kind));
  return { ...x, kind, config: untouched ? configTemplate(what, kind) : x.config };
}

// The body of a room's PUT: every key of the record, as the manager replaces
// the whole room (a key left out would come back as its default). Members go
// as names with their priority.
export function roomBody(room: Room, change: Partial<Room> = {}) {
  const r = { ...room, ...change };
  const priorities: Record<string, number> = {};
  for (const m of r.members) priorities[m] = r.member_priorities?.[m] ?? 0;
  return {
    title: r.title,
    company_id: r.company_id,
    proposition: r.proposition,
    workspace: r.workspace,
    members: r.members.map((name) => ({ name, priority: priorities[name] })),
    member_priorities: priorities,
    triggers: r.triggers.map(cleanRecord),
    interactions: r.interactions.map(cleanRecord),
    auto_output: r.auto_output,
    enabled: r.enabled,
  };
}

function cleanRecord(t: Trigger): Trigger {
  return { id: t.id, kind: t.kind, label: t.label ?? "", config: t.config ?? null, enabled: t.enabled !== false };
}

// Members in the order they take turns: lower priority first, equal ones in
// list order.
export function turnOrder(members: string[], priorities: Record<string, number>): string[] {
  return members
    .map((name, i) => ({ name, i, p: priorities[name] ?? 0 }))
    .sort((a, b) => a.p - b.p || a.i - b.i)
    .map((x) => x.name);
}

export interface TurnEntry {
  name: string;
  priority: number;
  holding: boolean;
}
export interface TurnState {
  locked: boolean;
  holder: string | null;
  order: TurnEntry[];
}

// Moves the room's turn strip by one event of its stream. Events name the
// member and its priority; a member the strip does not know yet is added in
// its place.
export function applyTurnEvent(state: TurnState, type: string, data: any): TurnState {
  if (type === "group.messages.cleared") return { ...state, locked: false, holder: null, order: state.order.map((e) => ({ ...e, holding: false })) };
  if (!data || typeof data.staff !== "string") return state;
  const staff: string = data.staff;
  let order = state.order;
  if (!order.some((e) => e.name === staff)) {
    const priority = typeof data.priority === "number" ? data.priority : 0;
    order = [...order, { name: staff, priority, holding: false }].sort((a, b) => a.priority - b.priority);
  }
  if (type === "group.turn.started")
    return { locked: true, holder: staff, order: order.map((e) => ({ ...e, holding: e.name === staff })) };
  if (type === "group.turn.completed") {
    const still = state.holder === staff ? null : state.holder;
    return { locked: still !== null, holder: still, order: order.map((e) => ({ ...e, holding: e.name === still })) };
  }
  return state;
}

// Adds a message to a room's log once: a post answered by the page and the
// same message arriving on the stream are one message.
export function addMessage(list: RoomMessage[], m: RoomMessage): RoomMessage[] {
  if (!m || typeof m.id !== "string") return list;
  if (list.some((x) => x.id === m.id)) return list;
  return [...list, m];
}

// The log with the messages of another read of it that it lacks, in the
// order they come there, after its own.
export function mergeMessages(list: RoomMessage[], more: RoomMessage[]): RoomMessage[] {
  const have = new Set(list.map((m) => m.id));
  const added: RoomMessage[] = [];
  for (const m of more) {
    if (!m || typeof m.id !== "string" || have.has(m.id)) continue;
    have.add(m.id);
    added.push(m);
  }
  return added.length ? [...list, ...added] : list;
}

// The routine request of the last ```routine-plan block of a reply, or null
// (none, or not a JSON object). A block that is still being written (no
// closing fence) does not count.
export function lastRoutinePlan(text: string): Record<string, unknown> | null {
  if (typeof text !== "string") return null;
  const fence = /^[ \t]*(`{3,}|~{3,})[ \t]*routine-plan[ \t]*\r?\n([\s\S]*?)\r?\n[ \t]*\1[ \t]*$/gm;
  let last: string | null = null;
  for (let m = fence.exec(text); m; m = fence.exec(text)) last = m[2];
  if (last === null) return null;
  try {
    const value = JSON.parse(last);
    return value && typeof value === "object" && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

// The body of a routine's create or PUT from a plan: the routine's own
// record (for an update) with what the plan proposes laid over it, every
// key of the request present, since the PUT replaces the whole record.
export function routineBody(plan: Record<string, unknown>, base?: Partial<Routine>) {
  const text = (k: string) => (typeof plan[k] === "string" ? (plan[k] as string) : typeof (base as any)?.[k] === "string" ? ((base as any)[k] as string) : "");
  return {
    title: text("title"),
    company_id: text("company_id"),
    prompt: text("prompt"),
    cron: text("cron"),
    enabled: typeof plan.enabled === "boolean" ? plan.enabled : base?.enabled ?? true,
    workspace_id: text("workspace_id"),
    directory: text("directory"),
    script: text("script"),
    notes: text("notes"),
    files: Array.isArray(plan.files) ? plan.files : Array.isArray(base?.files) ? base!.files : [],
    provider_id: text("provider_id"),
    model_id: text("model_id"),
  };
}

// The body of a staff member's PUT. The manager merges: an empty text keeps
// the stored value, a text of blanks empties a title or model, "<keep>"
// leaves the persona or brief file alone, and a list left out stays while a
// list sent (an empty one too) replaces it. So only what changed is sent and
// a cleared title or model goes as one blank.
export function staffBody(before: Staff, after: Staff, texts: { persona?: string; brief?: string } = {}) {
  const body: Record<string, unknown> = { name: before.name };
  for (const k of ["title", "model"] as const) {
    if (after[k] === before[k]) continue;
    body[k] = after[k].trim() === "" ? " " : after[k];
  }
  if (after.company !== before.company && after.company.trim()) body.company = after.company;
  const lists: [string, unknown[], unknown[]][] = [
    ["skills", before.skills, after.skills],
    ["assignments", before.assignments, after.assignments],
    ["guard_scope", before.guard.scope, after.guard.scope],
    ["confirm_on", before.guard.confirm_on, after.guard.confirm_on],
  ];
  for (const [key, was, now] of lists) if (JSON.stringify(was) !== JSON.stringify(now)) body[key] = now;
  body.persona = texts.persona === undefined ? "<keep>" : texts.persona;
  body.brief = texts.brief === undefined ? "<keep>" : texts.brief;
  return body;
}

// "a, b,, c " -> ["a", "b", "c"]
export function splitList(text: string): string[] {
  return text
    .split(/[,\n]/)
    .map((s) => s.trim())
    .filter(Boolean);
}

// The ids of a new trigger or interaction: "<kind>-<n>" not used yet.
export function freshId(kind: string, taken: { id: string }[]): string {
  const used = new Set(taken.map((t) => t.id));
  for (let n = 1; ; n++) if (!used.has(`${kind}-${n}`)) return `${kind}-${n}`;
}
