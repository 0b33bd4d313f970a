// How a message's parts merge as the stream delivers them. A part is known
// by its id and type. Streamed pieces (text, reasoning, a file being
// written) grow a live buffer under the id of the part they belong to;
// the stored part with that id takes its place once the step is saved,
// and a piece arriving after that is stale. A finished tool call never goes
// back to "running", placeholders of running calls give way to the stored
// calls, and a failed turn keeps only its error. A search the provider ran
// on its own side is shown by one part that is never stored: it stays where
// it came while the chat is open (a reload no longer has it).
export interface Part {
  id?: string;
  type: string;
  text?: string;
  input?: any;
  [key: string]: any;
}
export interface Message {
  id: string;
  role?: string;
  content?: string;
  parts?: Part[];
  queued?: boolean;
  completed_at?: string | null;
  agent?: string;
  [key: string]: any;
}

// What a merge changed: nothing, one part (redraw that part only), or the
// list of parts itself (redraw the message's parts).
export type Change = { kind: "none" } | { kind: "part"; part: Part } | { kind: "all" };

const NONE: Change = { kind: "none" };
const ALL: Change = { kind: "all" };

const DELTAS: Record<string, string> = { text_delta: "text", reasoning_delta: "reasoning", tool_delta: "tool" };
// Parts that exist only while a turn runs: a reload never shows them.
const LIVE_ONLY = new Set(["retry", "persona_switch", "reasoning-debug"]);
const FINISHED = new Set(["complete", "completed", "error"]);

export const isPlaceholder = (p: Part | null | undefined) => !!p && typeof p.id === "string" && p.id.startsWith("running-");
// The part a reply's provider-side tool use (its web search) is shown by.
export const isProviderPart = (p: Part | null | undefined) =>
  !!p && p.type === "tool" && typeof p.id === "string" && p.id.startsWith("tool-provider-");

function find(message: Message, id: unknown, type: string) {
  return (message.parts || []).find((p) => p && p.id === id && p.type === type);
}

export function upsertPart(message: Message, part: Part) {
  if (!message.parts) message.parts = [];
  const index = message.parts.findIndex((p) => p && p.id === part.id && p.type === part.type);
  if (index >= 0) message.parts[index] = part;
  else message.parts.push(part);
}

// A streamed piece grown onto its live buffer (null when the stored part
// is already there).
export function mergeDelta(message: Message, part: Part): Part | null {
  const type = DELTAS[part.type];
  if (!type) return part;
  const known = find(message, part.id, type);
  if (known && !known.live) return null;
  const piece = typeof part.text === "string" ? part.text : "";
  if (type !== "tool")
    return { ...part, type, live: true, text: (known && typeof known.text === "string" ? known.text : "") + piece };
  const input = part.input && typeof part.input === "object" ? part.input : {};
  const before = known && known.input && typeof known.input.text === "string" ? known.input.text : "";
  return {
    ...part, type, live: true, state: "running",
    input: { ...input, text: before + (typeof input.text === "string" ? input.text : "") },
  };
}

const pathOf = (p: Part) => (p.input && typeof p.input.path === "string" ? p.input.path : p.file) || "";

function dropPlaceholders(message: Message) {
  const before = (message.parts || []).length;
  message.parts = (message.parts || []).filter((p) => !isPlaceholder(p));
  return message.parts.length !== before;
}

// A message's plain content as shown beside its error part: a failed turn
// stores its error in both, so the words the error part shows are left out
// of the content (what was answered before the failure stays).
export function contentBesideError(content: string, parts: Part[]): string {
  const part = parts.find((p) => p && p.type === "error");
  if (!part) return content;
  const error = String(part.text || (part as { message?: unknown }).message || "").replace(/^\s*Error:\s*/i, "").trim();
  if (!error) return content;
  const at = content.lastIndexOf(error);
  if (at < 0 || content.slice(at + error.length).trim()) return content;
  return content.slice(0, at).replace(/\s*(Error:)?\s*$/i, "").trimEnd();
}

// One `message.part` of the stream applied to its message.
export function applyPart(message: Message, incoming: Part): Change {
  if (!incoming || typeof incoming !== "object" || typeof incoming.type !== "string") return NONE;
  // A failed turn's parts are replaced by its error, also on the server.
  if (incoming.type === "error") {
    message.parts = [incoming];
    return ALL;
  }
  const part = mergeDelta(message, incoming);
  if (!part) return NONE;
  const done = !!message.completed_at;
  if (done && (isPlaceholder(part) || part.live || LIVE_ONLY.has(part.type))) return NONE;
  const known = find(message, part.id, part.type);
  if (known && FINISHED.has(known.state) && !FINISHED.has(part.state)) return NONE;
  if (known && known.type === "question" && known.state === "answered" && part.state !== "answered") return NONE;
  // The preview of a write that is already stored (its running form may
  // come after the finished call).
  if (isPlaceholder(part) && (message.parts || []).some((p) => p && !isPlaceholder(p) && p.type === "tool" &&
      p.name === part.name && FINISHED.has(p.state) && pathOf(p) === pathOf(part))) return NONE;
  let structural = false;
  if ((part.type === "tool" || part.type === "tool_result") && !isPlaceholder(part) && !part.live)
    structural = dropPlaceholders(message);
  upsertPart(message, part);
  return structural ? ALL : { kind: "part", part };
}

// The stored parts, with the parts shown so far that the store does not
// have (yet) put back: what still streams at the end, a provider's search
// after the part it followed (when that one is stored, else at the end).
function keepUnstored(before: Part[], stored: Part[]) {
  const out = [...stored];
  const known = (p: Part) => out.some((q) => q && q.id === p.id && q.type === p.type);
  let anchor = -1;
  for (const p of before) {
    if (!p) continue;
    if (isProviderPart(p)) {
      if (known(p)) continue;
      if (anchor >= 0) out.splice(++anchor, 0, p);
      else out.push(p);
    } else if (p.live || isPlaceholder(p) || LIVE_ONLY.has(p.type)) {
      if (!known(p)) out.push(p);
    } else {
      const at = out.findIndex((q) => q && q.id === p.id && q.type === p.type);
      if (at >= 0) anchor = at;
    }
  }
  return out;
}

// `message.completed` (or a `message.updated` carrying the record): the
// stored record wins; without one, what only a running turn shows goes.
export function completeMessage(message: Message, stored: Message | null | undefined, completed: boolean) {
  if (stored && typeof stored === "object") {
    // What streams and is not stored yet stays beside the stored parts.
    const before = message.parts || [];
    Object.assign(message, stored);
    if (Array.isArray(stored.parts)) message.parts = keepUnstored(before, stored.parts);
  }
  if (!completed) return;
  message.parts = (message.parts || []).filter((p) => p && !isPlaceholder(p) && !LIVE_ONLY.has(p.type));
  for (const p of message.parts) if (p.live) delete p.live;
  if (!message.completed_at) message.completed_at = new Date().toISOString();
}

// The answer of a question once replied to or dismissed.
export function answerQuestion(message: Message, requestId: string, answer: string): Part | null {
  const known = find(message, "question-" + requestId, "question");
  if (!known) return null;
  const part = { ...known, state: "answered", answer };
  upsertPart(message, part);
  return part;
}
