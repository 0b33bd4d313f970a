// The chat view's live part: the session list, the open session (read
// once, then kept current by its stream), the parts as they stream in, the
// composer's actions. Drawn directly into the elements of ChatView, since
// a streamed part redraws many times a second.
import { api, ApiError, path } from "../api/client";
import { globalStream, readWhenOpen, sessionStream, type Stream } from "../streams/hub";
import { t, lang } from "../i18n";
import { showAlert, guarded } from "../shell/alert";
import { answering, choice, loadProviders, providers, providersLoaded } from "../settings/store";
import { el } from "./dom";
import { questionsWaiting } from "./questions";
import { clearAttachments, options, requestOptions } from "./Composer";
import { chatSession, chatUnreadable } from "./ChatTools";
import { answerQuestion, applyPart, completeMessage, contentBesideError, upsertPart, type Message, type Part } from "./parts";
import { RENDERERS, copied, copyText, formatCost, textBlock, typedBlock, usageLine } from "./render";
import { Rows } from "./rows";
import { FILE_LINK, placeFileLinks } from "./markdown";
import { formatDate, formatDateTime, formatTime, readStamp } from "../i18n/format";

const FOLDERS_KEY = "pelunox.folders";
// Agents that every chat runs as: their names mean nothing to a user.
const PLAIN_AGENTS = new Set(["build", "plan"]);

const $ = (id: string) => document.getElementById(id) as any;

export const state = {
  sessions: [] as any[],
  sessionId: null as string | null,
  session: null as any,
  messages: [] as Message[],
  todos: [] as any[],
  computer: false,
  stream: null as Stream | null,
  // Why the open session cannot be shown (its read failed), or null.
  unreadable: null as { text: string; notFound: boolean } | null,
  // The cursor of the messages older than those shown, or null when the
  // first message is shown.
  older: null as string | null,
};

// Messages read at a time: the latest when a session opens, then older ones
// as the reader scrolls up.
const MESSAGE_PAGE = 200;
// Sessions of the list read at a time.
const LIST_PAGE = 100;

// ---------------------------------------------------------------- model line

export function renderModelLine() {
  const line = $("model-line");
  if (!line) return;
  const a = answering.value;
  line.textContent = a
    ? t("chat.model", { model: a.model_id, provider: a.provider.name || a.provider.id })
    : providersLoaded.value
      ? t("chat.model.none")
      : "";
  renderSetupHint();
}

// Before any model can answer, the chat view says where to set one up.
function renderSetupHint() {
  const hint = $("setup-hint");
  if (!hint) return;
  const missing = providersLoaded.value && !answering.value;
  hint.hidden = !missing;
  if (!missing) return;
  const text = providers.value.length ? t("chat.hint.no_model") : t("chat.hint.no_provider");
  hint.replaceChildren(text, el("a", { href: "#/settings", id: "setup-link" }, t("chat.hint.link")), ".");
}

// ---------------------------------------------------------------- folders

function recentFolders(): string[] {
  try {
    const list = JSON.parse(localStorage.getItem(FOLDERS_KEY) || "[]");
    return Array.isArray(list) ? list.filter((f) => typeof f === "string" && f) : [];
  } catch {
    return [];
  }
}

function rememberFolder(folder: string) {
  const list = [folder, ...recentFolders().filter((f) => f !== folder)].slice(0, 8);
  localStorage.setItem(FOLDERS_KEY, JSON.stringify(list));
  renderRecentFolders();
}

function renderRecentFolders() {
  $("recent-folders")?.replaceChildren(...recentFolders().map((f) => el("option", { value: f })));
}

// ---------------------------------------------------------------- sessions

// The list is read a page at a time: the first when the view opens (and
// again after the stream lost events), each next one when the list is
// scrolled near its end. Events change the rows they name.
//
// Reads of the first page are numbered: a newer one drops what an older one
// brings, and the pages it would have led to.
let listRead = 0;
// The cursor of the page after those read, or null when the last is in.
let listCursor: string | null = null;
let listReading = false;

// The kinds of session the manager's list leaves out.
const UNLISTED_KINDS = new Set(["workflow", "memory"]);
const listable = (s: any) => s && typeof s.id === "string" && !UNLISTED_KINDS.has(s.kind);

function showSessions(list: any[]) {
  state.sessions = list;
  renderWorkspaces();
  renderSessions();
  fillSessionList();
}

export async function loadSessions() {
  const read = ++listRead;
  listReading = true;
  try {
    const page = await api.get<any>("/api/sessions?limit=" + LIST_PAGE);
    if (read !== listRead) return;
    // A manager that answers the whole list at once.
    if (Array.isArray(page) || !page || !Array.isArray(page.sessions)) {
      listCursor = null;
      return showSessions(Array.isArray(page) ? page : []);
    }
    listCursor = typeof page.next_cursor === "string" ? page.next_cursor : null;
    showSessions(page.sessions);
  } finally {
    if (read === listRead) listReading = false;
  }
}

// The page after those read, added after them (a session moved meanwhile
// is shown once, where it was first read).
export async function loadMoreSessions() {
  if (listReading || !listCursor) return;
  const read = listRead;
  listReading = true;
  try {
    const page = await api.get<any>("/api/sessions?limit=" + LIST_PAGE + "&cursor=" + encodeURIComponent(listCursor));
    if (read !== listRead) return;
    if (!page || !Array.isArray(page.sessions)) {
      listCursor = null;
      return;
    }
    listCursor = typeof page.next_cursor === "string" ? page.next_cursor : null;
    const seen = new Set(state.sessions.map((s) => s && s.id));
    showSessions(state.sessions.concat(page.sessions.filter((s: any) => s && !seen.has(s.id))));
  } finally {
    if (read === listRead) listReading = false;
  }
}

// Reads the next page while the end of the list is in sight (scrolled to,
// or a list shorter than its room).
function fillSessionList() {
  const box = $("session-list")?.closest(".sidebar") as HTMLElement | null;
  if (!box || !listCursor || listReading) return;
  if (box.scrollTop + box.clientHeight >= box.scrollHeight - 200) guarded(loadMoreSessions)();
}

// Sessions named by events, waiting for the next change of the rows: their
// record when the event carried it, else null (read by itself).
const namedSessions = new Map<string, any>();
let rowsTimer: ReturnType<typeof setTimeout> | undefined;
let reloadTimer: ReturnType<typeof setTimeout> | undefined;

export function sessionEvent(type: string, data: any) {
  const id = data && typeof data.id === "string" ? data.id : null;
  if (type === "session.reload" || !id) return refreshSessionsSoon();
  if (type === "session.removed") {
    namedSessions.delete(id);
    if (state.sessions.some((s) => s && s.id === id)) showSessions(state.sessions.filter((s) => !s || s.id !== id));
    return;
  }
  if (reloadTimer !== undefined) return;  // the list is read again anyway
  const record = typeof data.updated_at === "string" ? data : null;
  namedSessions.set(id, record || namedSessions.get(id) || null);
  clearTimeout(rowsTimer);
  rowsTimer = setTimeout(guarded(changeNamedRows), 150);
}

// A changed session goes to the top of the list, as the manager lists it;
// one the event gave no record of is read alone.
export async function changeNamedRows() {
  clearTimeout(rowsTimer);
  rowsTimer = undefined;
  const named = [...namedSessions];
  namedSessions.clear();
  const read = listRead;
  const records = await Promise.all(named.map(async ([id, record]) => {
    if (record) return record;
    try {
      const view = await api.get<any>(path("/api/sessions", id) + "?limit=1");
      return view && view.session ? view.session : null;
    } catch (e) {
      if (e instanceof ApiError && e.status === 404) return { id, gone: true };
      throw e;
    }
  }));
  if (read !== listRead) return;
  const changed = new Map<string, any>();
  for (const r of records) if (r && typeof r.id === "string") changed.set(r.id, r);
  if (!changed.size) return;
  const top = [...changed.values()].filter((r) => !r.gone && listable(r) && !removing.has(r.id));
  showSessions(top.concat(state.sessions.filter((s) => !s || !changed.has(s.id))));
}

// Read again from the first page: the stream may have lost changes.
function refreshSessionsSoon() {
  namedSessions.clear();
  clearTimeout(rowsTimer);
  rowsTimer = undefined;
  clearTimeout(reloadTimer);
  reloadTimer = setTimeout(() => {
    reloadTimer = undefined;
    guarded(loadSessions)();
  }, 150);
}

// The sessions a search and the chosen workspace leave.
function shownSessions() {
  const words = String($("session-search")?.value || "").toLowerCase().split(/\s+/).filter(Boolean);
  const workspace = $("session-workspace")?.value || "";
  // In the manager's order: newest change first as the manager saw the
  // changes, whatever the clock said.
  return state.sessions.filter((s) => {
    if (typeof s.id === "string" && s.id.startsWith("subagent:")) return false;
    if (workspace && (s.workspace_id || "") !== workspace) return false;
    const text = [s.title, s.peer_title, s.peer, s.channel, s.directory].filter(Boolean).join(" ").toLowerCase();
    return words.every((w) => text.includes(w));
  });
}

// Names of the records a session list shows by id otherwise: team rooms
// (a member's chat in a room is titled "group:<room>:<member>") and
// workspaces.
// Read when first needed and again when a session names one not known.
const names = { rooms: new Map<string, string>(), workspaces: new Map<string, string>(), asked: new Set<string>() };

function readNames(kind: "rooms" | "workspaces") {
  if (names.asked.has(kind)) return;
  names.asked.add(kind);
  const read = kind === "rooms"
    ? api.get<{ groups?: { id: string; title?: string }[] }>("/api/groups").then((a) => (a.groups || []).map((g) => [g.id, g.title || ""] as const))
    : api.get<{ id: string; name?: string }[]>("/api/workspaces").then((l) => (Array.isArray(l) ? l : []).map((w) => [w.id, w.name || ""] as const));
  read.then((pairs) => {
    for (const [id, name] of pairs) if (name) names[kind].set(id, name);
    renderSessions();
    if (document.getElementById("chat-title")) renderChat();
  }, () => {}).finally(() => setTimeout(() => names.asked.delete(kind), 30000));
}

const MEMBER_CHAT = /^group:([^:]+):(.+)$/;

// A session's title as a reader knows it: a room member's chat (titled, or
// kept, "group:<room>:<member>") is named by the member and the room.
export function sessionTitle(s: { id?: string; title?: string } | null | undefined): string {
  const m = MEMBER_CHAT.exec(String(s?.title || "")) || (s?.title ? null : MEMBER_CHAT.exec(String(s?.id || "")));
  if (m) {
    const room = names.rooms.get(m[1]);
    if (!room) readNames("rooms");
    return t("chat.member_chat", { member: m[2], room: room || t("chat.a_room") });
  }
  return s?.title || t("chat.untitled");
}

function workspaceName(id: string): string {
  const name = names.workspaces.get(id);
  if (!name) readNames("workspaces");
  return name || id;
}

function renderWorkspaces() {
  const select = $("session-workspace");
  if (!select) return;
  const ids = [...new Set(state.sessions.map((s) => s.workspace_id || "").filter(Boolean))].sort();
  select.hidden = ids.length < 1;
  const chosen = select.value;
  select.replaceChildren(el("option", { value: "" }, t("chat.all_workspaces")),
    ...ids.map((id) => el("option", { value: id, selected: id === chosen }, workspaceName(id))));
}

// Sessions this page is deleting: it leaves them itself.
const removing = new Set<string>();

// When a chat was last active: its time today, its date before.
function lastActivity(s: any) {
  const at = readStamp(s.updated_at) || readStamp(s.created_at);
  if (!at) return null;
  return stamp(at, dayOf(at) === dayOf(new Date()) ? formatTime(at) : formatDate(at), "muted last-active");
}

export function renderSessions() {
  const list = $("session-list");
  if (!list) return;
  list.replaceChildren();
  const asking = new Set(questionsWaiting.value.values());
  const shown = shownSessions();
  if (!state.sessions.length) list.append(el("li", { class: "state-empty muted" }, t("chat.sessions.empty")));
  else if (!shown.length) list.append(el("li", { class: "state-empty muted" }, t("chat.no_match")));
  for (const s of shown) {
    const current = s.id === state.sessionId;
    const title = sessionTitle(s);
    const cost = Number(s.cost) || 0;
    list.append(
      el("li", { class: current ? "current" : "", "data-id": s.id },
        el("a", { href: "#/s/" + encodeURIComponent(s.id), dir: "auto", "aria-current": current ? "page" : null },
          title,
          s.state === "working" ? el("span", { class: "dot", title: t("chat.working_badge"), "aria-label": t("chat.working_badge") }) : null,
          asking.has(s.id) ? el("span", { class: "badge ask", title: t("chat.question_badge"), "aria-label": t("chat.question_badge") }, "?") : null,
          cost ? el("span", { class: "muted cost" }, formatCost(cost)) : null),
        lastActivity(s),
        el("button", {
          type: "button", class: "icon", "aria-label": t("chat.delete_named", { title }), title: t("chat.delete"),
          onclick: guarded(async () => {
            if (!confirm(t("chat.delete_confirm", { title }))) return;
            removing.add(s.id);
            try {
              await api.del(path("/api/sessions", s.id));
            } finally {
              setTimeout(() => removing.delete(s.id), 5000);
            }
            if (state.sessionId === s.id) location.hash = "#/";
            showSessions(state.sessions.filter((x) => !x || x.id !== s.id));
          }),
        }, "\u00d7")));
  }
}

const SESSION_EVENTS = [
  "message.created", "message.part", "message.updated", "message.completed", "message.removed",
  "session.working", "session.idle", "session.updated", "session.compacted", "session.rolledback",
  "question.asked", "question.replied", "question.rejected", "todo.updated", "computer_mode",
];

let streamOff: (() => void)[] = [];

function closeStream() {
  streamOff.forEach((off) => off());
  streamOff = [];
  state.stream?.release();
  state.stream = null;
  held = null;
  shownRead = latestRead;
}

export async function openSession(sid: string | null) {
  closeStream();
  state.unreadable = null;
  chatUnreadable.value = false;
  state.sessionId = sid;
  chatSession.value = sid;
  state.session = null;
  state.messages = [];
  state.todos = [];
  state.older = null;
  indexMessages();
  unfolded.clear();
  state.computer = false;
  renderComputerMode();
  renderChat();
  if (!sid) return;
  // The stream opens first so that nothing emitted while the session is
  // read gets lost; events that arrive meanwhile wait for the read.
  held = [];
  const stream = sessionStream(sid);
  state.stream = stream;
  for (const type of SESSION_EVENTS)
    streamOff.push(stream.on(type, (data) => {
      if (state.stream !== stream) return;
      if (held) held.push([type, data]);
      else applyEvent(type, data);
    }));
  // Nothing is replayed after a reconnect: the session is read again.
  let seen = stream.reconnects.value;
  streamOff.push(stream.reconnects.subscribe((n) => {
    if (n !== seen && state.stream === stream) {
      seen = n;
      guarded(reloadSession)();
    }
  }));
  // A page that falls too far behind is told to read the session again and
  // fed no more on that connection: a new one counts as a reconnect, which
  // reads the session again.
  streamOff.push(stream.on("session.reload", () => {
    if (state.stream === stream) stream.restart();
  }));
  stream.acquire();
  // The manager counts a stream among the session's listeners before it
  // answers it: read once the stream is open, the session misses nothing
  // emitted after the read (a read made while the stream was still being
  // answered lost what came in between, such as the message just sent). A
  // stream that fails or is slow to open does not hold the chat back: the
  // session is read then, and again once the stream opens.
  const again = await readWhenOpen(stream, () => state.stream === stream, () => readSession(sid, true),
    () => void guarded(reloadSession)());
  if (again) streamOff.push(again);
}

async function reloadSession() {
  if (state.sessionId) await readSession(state.sessionId, false);
}

// The open session's stream events that came while it is being read
// (null when no read is under way). The answer of a read may be older
// than they are: they are applied on top of it, in their order (applying
// what the answer already has changes nothing).
let held: [string, any][] | null = null;
// Reads are numbered: an answer older than the one shown would take the
// view back, and the events wait for the latest read.
let latestRead = 0;
let shownRead = 0;

async function readSession(sid: string, first: boolean) {
  const read = ++latestRead;
  if (!held) held = [];
  let view: any;
  try {
    view = await api.get<any>(path("/api/sessions", sid) + "?limit=" + MESSAGE_PAGE);
  } catch (err) {
    if (read !== latestRead || state.sessionId !== sid) return;
    // What is shown stays unless the session is gone, and gets what came
    // meanwhile; the events of a session never read wait for its next read.
    if (!first) applyHeld();
    if (!unreadable(err, first)) throw err;
    return;
  }
  if (read <= shownRead || state.sessionId !== sid) return;
  shownRead = read;
  state.unreadable = null;
  chatUnreadable.value = false;
  state.session = view.session;
  const latest: Message[] = view.messages || [];
  // Read again while older pages are shown: they stay in front of the
  // latest page where the two meet, and older reads go on from them.
  const meet = !first && latest.length ? state.messages.findIndex((m) => m.id === latest[0].id) : -1;
  const kept = meet > 0 ? state.messages.slice(0, meet) : [];
  state.messages = kept.concat(latest);
  state.todos = view.todos || [];
  if (!kept.length) {
    state.older = typeof view.next_cursor === "string" ? view.next_cursor : null;
    olderRead++;
  }
  indexMessages();
  renderChat(!first);
  if (read === latestRead) applyHeld();
}

// Reads of older messages are numbered too: one that a new read of the
// session overtook is dropped.
let olderRead = 0;
let readingOlder = false;

// Puts the page of messages before those shown in front of them.
export async function loadOlder() {
  const sid = state.sessionId;
  const cursor = state.older;
  if (!sid || !cursor || readingOlder) return;
  const read = ++olderRead;
  readingOlder = true;
  let view: any;
  try {
    view = await api.get<any>(path("/api/sessions", sid) + "?limit=" + MESSAGE_PAGE + "&cursor=" + encodeURIComponent(cursor));
  } finally {
    readingOlder = false;
  }
  if (read !== olderRead || state.sessionId !== sid || state.older !== cursor) return;
  const older = (Array.isArray(view?.messages) ? view.messages : []).filter((m: Message) => m && typeof m.id === "string" && !byId.has(m.id));
  state.older = typeof view?.next_cursor === "string" ? view.next_cursor : null;
  state.messages = older.concat(state.messages);
  for (const m of older) byId.set(m.id, m);
  rows?.prepend(older.map((m: Message) => m.id));
}

// Within a screen of the first message shown, the older ones are read.
function nearTop(list: HTMLElement) {
  if (state.older && list.scrollTop < Math.max(list.clientHeight, 400)) guarded(loadOlder)();
}

function applyHeld() {
  const events = held || [];
  held = null;
  for (const [type, data] of events) applyEvent(type, data);
}

// The open session's read failed: the view shows the manager's text in
// place of the conversation ("Session not found" once it is deleted or
// never was), with a way on. A session that is gone is not listened to any
// longer. Other failures replace the conversation only on the first read
// (else what is shown stays and the failure is reported as usual); the
// answer says whether the view took the failure.
function unreadable(err: unknown, first: boolean) {
  const notFound = err instanceof ApiError && err.status === 404;
  if (!notFound && !first) return false;
  if (notFound) closeStream();
  state.unreadable = { text: (err as Error)?.message || String(err), notFound };
  chatUnreadable.value = true;
  state.session = null;
  state.messages = [];
  state.todos = [];
  indexMessages();
  renderChat();
  return true;
}

function renderUnreadable() {
  const box = $("chat-unreadable");
  if (!box) return;
  const u = state.unreadable;
  box.hidden = !u;
  $("composer").hidden = !!u;
  if (!u) {
    box.replaceChildren();
    return;
  }
  const sid = state.sessionId;
  box.replaceChildren(el("p", { dir: "auto", id: "chat-unreadable-text" }, u.text), u.notFound
    ? el("button", { type: "button", onclick: () => {
      location.hash = "#/";
    } }, t("chat.new"))
    : el("button", { type: "button", onclick: () => guarded(openSession)(sid) }, t("shell.retry")));
}

// Message id -> message, kept beside state.messages.
const byId = new Map<string, Message>();

function indexMessages() {
  byId.clear();
  for (const m of state.messages) if (m && typeof m.id === "string") byId.set(m.id, m);
}

function findMessage(id: string) {
  return byId.get(id);
}

// One event of the session's stream.
export function applyEvent(type: string, data: any) {
  if (!data || typeof data !== "object") return;
  switch (type) {
    case "message.created": {
      if (typeof data.id !== "string" || findMessage(data.id)) {
        const known = typeof data.id === "string" ? findMessage(data.id) : null;
        if (known) renderMessage(known);
        break;
      }
      state.messages.push(data);
      byId.set(data.id, data);
      rows?.append(data.id);
      if (data.role === "user") rows?.toEnd();
      break;
    }
    case "message.part": {
      const message = findMessage(data.message_id);
      if (!message || !data.part || typeof data.part !== "object") return;
      const change = applyPart(message, data.part);
      // A streamed piece redraws its own part, nothing else.
      if (change.kind === "part") renderPart(message, change.part);
      else if (change.kind === "all") renderMessage(message);
      break;
    }
    case "message.updated":
    case "message.completed": {
      let message = findMessage(data.message_id);
      const stored = data.message && typeof data.message === "object" ? data.message : null;
      if (!message && stored) {
        message = { ...stored } as Message;
        state.messages.push(message);
        byId.set(message.id, message);
        rows?.append(message.id);
      }
      if (!message) return;
      if (!stored && typeof data.content === "string") message.content = data.content;
      completeMessage(message, stored, type === "message.completed");
      renderMessage(message);
      if (type === "message.completed" && message.role !== "user") announce(t("chat.assistant") + ": " + plainText(message));
      break;
    }
    case "message.removed": {
      state.messages = state.messages.filter((m) => m.id !== data.message_id);
      byId.delete(data.message_id);
      rows?.remove(data.message_id);
      break;
    }
    case "session.working":
    case "session.idle":
      if (state.session) state.session.state = type === "session.working" ? "working" : "idle";
      renderChatState();
      // Only the last reply loses its spinner: finished messages stay drawn.
      if (type === "session.idle") {
        const last = lastAssistant();
        if (last) renderMessage(last);
      }
      break;
    case "session.updated":
      if (data.id === state.sessionId) {
        state.session = data;
        renderChatState();
      }
      break;
    case "session.compacted":
    case "session.rolledback":
      guarded(reloadSession)();
      break;
    case "question.asked": {
      const message = findMessage(data.message_id);
      if (!message) return;
      const part: Part = {
        type: "question", id: "question-" + data.request_id, question: data.question,
        options: data.options || [], answer: "", state: "waiting", kind: data.kind,
      };
      const known = (message.parts || []).find((p) => p && p.id === part.id && p.type === "question");
      if (known) return;
      upsertPart(message, part);
      renderPart(message, part);
      announce(t("chat.question") + ": " + part.question);
      break;
    }
    case "question.replied":
    case "question.rejected": {
      const answer = type === "question.rejected" ? "Dismissed"
        : Array.isArray(data.answers) ? data.answers.join(", ") : "";
      for (const message of state.messages) {
        const part = answerQuestion(message, String(data.request_id), answer);
        if (part) renderPart(message, part);
      }
      break;
    }
    case "computer_mode":
      state.computer = !!data.active;
      renderComputerMode();
      break;
    case "todo.updated":
      state.todos = Array.isArray(data.todos) ? data.todos : [];
      renderTodos();
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- drawing

// The list draws only the rows in view, so rows come and go as it scrolls:
// what a reader of the screen hears is said here instead, once a reply is
// done or a question waits.
function announce(text: string) {
  const box = $("chat-announce");
  if (box) box.textContent = text.length > 600 ? text.slice(0, 600) + "\u2026" : text;
}

function plainText(message: Message) {
  const texts = (message.parts || []).filter((p) => p && p.type === "text" && typeof p.text === "string").map((p) => p.text);
  return (texts.length ? texts.join("\n") : message.content || "").replace(/[*_`#>]+/g, "").trim();
}

function working() {
  return !!(state.session && state.session.state === "working");
}

function renderChatState() {
  if (!$("chat-title")) return;
  const busy = working();
  $("chat-title").textContent = state.session ? sessionTitle(state.session) : state.unreadable ? "" : t("chat.new");
  const folder = state.session && state.session.directory;
  $("chat-folder").textContent = folder ? t("chat.in_folder", { folder }) : "";
  $("chat-folder").title = folder || "";
  // A chat's folder is chosen before its first message.
  $("folder-row").hidden = !!state.sessionId || !!state.unreadable;
  $("chat-state").textContent = busy ? t("chat.working") : "";
  const cost = state.session ? Number(state.session.cost) || 0 : 0;
  $("chat-cost").textContent = cost ? formatCost(cost) : "";
  $("abort").disabled = !busy;
  $("compact").disabled = !state.sessionId || busy;
}

// `again`: the open session read anew, the reader kept where they are.
function renderChat(again = false) {
  renderUnreadable();
  renderChatState();
  renderAllMessages(again);
  renderSessions();
}

// The drawn window over the open session's messages (see rows.ts).
let rows: Rows | null = null;
// Folds opened or closed by hand, by message id and part, so that a row
// drawn again keeps them.
const unfolded = new Map<string, boolean>();

function renderAllMessages(again = false) {
  const ids = state.messages.map((m) => m.id);
  if (again) rows?.replace(ids);
  else rows?.reset(ids);
  renderTodos();
}

function renderTodos() {
  let box = $("todos");
  if (!state.todos.length) {
    if (box) box.remove();
    return;
  }
  if (!box) {
    box = el("div", { id: "todos", class: "todos", role: "group", "aria-label": t("chat.todos") });
    $("messages").before(box);
  }
  box.replaceChildren(
    el("ul", {}, ...state.todos.map((x) => el("li", { class: "todo-" + (x.status || "") + (x.priority ? " priority-" + x.priority : ""), dir: "auto" },
      x.content || "", x.priority === "high" ? el("span", { class: "badge" }, t("chat.todo.high")) : null))),
    el("button", { type: "button", id: "todos-clear", onclick: guarded(async () => {
      await api.post(path("/api/sessions", state.sessionId || "") + "/todos/clear");
    }) }, t("chat.todo.clear")));
}

// While the agent works the mouse and keyboard, the chat says so, and the
// chord the consent question names stops it.
function renderComputerMode() {
  const banner = $("computer-banner");
  if (banner) banner.hidden = !state.computer;
}

// A message's row, built when it comes into view.
function buildRow(id: string): HTMLElement {
  const node = el("li", { "data-id": id }, el("div", { class: "who" }), el("div", { class: "parts" }), el("div", { class: "extra" }));
  const message = findMessage(id);
  if (message) fillRow(node, message);
  return node;
}

// Draws a message again where it is in view (out of view it is drawn
// when scrolled to).
function renderMessage(message: Message) {
  const node = rows?.drawn(message.id);
  if (node) fillRow(node, message);
}

// A moment as a <time>: its short form, the full date and time on hover.
function stamp(at: Date, text: string, cls: string) {
  return el("time", { class: cls, datetime: at.toISOString(), title: formatDateTime(at, { seconds: true }) }, text);
}

const dayOf = (d: Date) => d.getFullYear() * 10000 + d.getMonth() * 100 + d.getDate();

// The day a message opens, when the message before it is of another day
// (or there is none): the chat reads as days, each under its date.
function dayStarted(message: Message): Date | null {
  const at = readStamp(message.created_at);
  if (!at) return null;
  const i = state.messages.indexOf(message);
  for (let k = i - 1; k >= 0; k--) {
    const before = readStamp(state.messages[k]?.created_at);
    if (before) return dayOf(before) === dayOf(at) ? null : at;
  }
  return at;
}

function fillRow(node: HTMLElement, message: Message) {
  const role = message.role || "assistant";
  node.className = "message role-" + role + (message.queued ? " queued" : "");
  const day = dayStarted(message);
  node.querySelector(":scope > .day")?.remove();
  if (day) node.prepend(el("div", { class: "day", role: "heading", "aria-level": "2" }, stamp(day, formatDate(day), "day-date")));
  const who = node.querySelector(".who")!;
  const agent = message.agent && !PLAIN_AGENTS.has(message.agent) ? " \u00b7 " + message.agent : "";
  who.replaceChildren(role === "user" ? t("chat.you") : t("chat.assistant") + agent);
  const at = readStamp(message.created_at);
  if (at) who.append(stamp(at, formatTime(at), "at"));
  // The mode the message was sent in (for a reply: the one it ran in).
  if (typeof message.mode === "string" && message.mode)
    who.append(el("span", { class: "badge mode mode-" + message.mode, title: t("chat.mode") }, modeName(message.mode)));
  if (message.queued) who.append(el("span", { class: "badge" }, t("chat.queued")));
  const parts = node.querySelector(".parts")!;
  parts.replaceChildren();
  const shown = (message.parts || []).filter((p) => p && typeof p === "object" && RENDERERS[p.type]);
  if (role === "user" || !shown.some((p) => p.type === "text")) {
    const content = role === "user" ? message.content : contentBesideError(message.content || "", shown);
    if (content) parts.append(role === "user" ? typedBlock(content) : textBlock(content));
    placeFileLinks(parts, String(state.session?.directory || ""));
  }
  for (const part of shown) drawPart(node, message, part);
  const extra = node.querySelector(".extra")!;
  extra.replaceChildren();
  const usage = role === "assistant" ? usageLine(message) : null;
  if (usage) extra.append(usage);
  const said = messageText(message);
  if (said) {
    extra.append(el("button", { type: "button", class: "link copy-message", "aria-label": t("chat.copy_message"),
      onclick: guarded(async (ev: Event) => {
        const button = ev.currentTarget as HTMLElement;
        await copyText(messageText(findMessage(message.id) ?? message));
        copied(button);
      }) }, t("chat.copy")));
  }
  if (role === "user" && !message.queued && state.sessionId) {
    extra.append(el("button", { type: "button", class: "link rollback", onclick: guarded(() => rollback(message.id)) }, t("chat.rollback")));
  }
  if (message.queued && role === "user") {
    extra.append(
      el("button", { type: "button", onclick: guarded(() => queueAction(message.id, "send-now")) }, t("chat.send_now")),
      el("button", { type: "button", title: t("chat.force_push_hint"), onclick: guarded(() => queueAction(message.id, "force-push")) }, t("chat.force_push")),
      el("button", { type: "button", onclick: guarded(() => queueAction(message.id, "cancel")) }, t("chat.cancel")));
  }
  if (role === "assistant" && !message.completed_at && working() && message === lastAssistant()) {
    extra.append(el("span", { class: "spinner", role: "status" }, t("chat.thinking")));
  }
}

// A link in an answer to a file opens it in the Files screen; a relative
// path was placed in the chat's folder when the text was drawn (see
// placeFileLinks), and one that still is relative opens nothing.
if (typeof document !== "undefined") {
  document.addEventListener("click", (ev) => {
    const link = (ev.target as Element | null)?.closest?.("#messages a[data-file]") as HTMLAnchorElement | null;
    if (!link || ev.defaultPrevented || ev.button !== 0 || ev.ctrlKey || ev.metaKey || ev.shiftKey) return;
    const file = link.dataset.file || "";
    ev.preventDefault();
    if (!/^(\/|[A-Za-z]:[\\/])/.test(file)) return;
    location.hash = FILE_LINK + encodeURIComponent(file);
  });
}

// What a message says, as written: a person's text, or the text parts of
// a reply (its Markdown source) one after another.
function messageText(message: Message): string {
  if ((message.role || "assistant") === "user") return message.content || "";
  const texts = (message.parts || []).filter((p) => p && p.type === "text" && typeof p.text === "string").map((p) => p.text as string);
  return texts.length ? texts.join("\n\n") : message.content || "";
}

const KNOWN_MODES = new Set(["build", "plan", "debug", "auto"]);
function modeName(mode: string) {
  return KNOWN_MODES.has(mode) ? t("chat.mode." + mode) : mode;
}

function lastAssistant() {
  for (let i = state.messages.length - 1; i >= 0; i--) if (state.messages[i].role === "assistant") return state.messages[i];
  return null;
}

function renderPart(message: Message, part: Part) {
  const node = rows?.drawn(message.id);
  if (node) drawPart(node, message, part);
}

function drawPart(row: HTMLElement, message: Message, part: Part) {
  const render = RENDERERS[part.type];
  if (!render) return;
  const node = row.querySelector(".parts")!;
  const key = part.type + ":" + part.id;
  const fresh = message.role === "user" && part.type === "text" ? typedBlock(String(part.text ?? "")) : render(part);
  fresh.dataset.part = key;
  fresh.classList.add("part", "part-" + part.type);
  placeFileLinks(fresh, String(state.session?.directory || ""));
  const old = Array.from(node.children).find((c) => (c as HTMLElement).dataset.part === key) as HTMLElement | undefined;
  if (fresh.tagName === "DETAILS") {
    const chosen = unfolded.get(message.id + "|" + key);
    if (chosen !== undefined) (fresh as HTMLDetailsElement).open = chosen;
    else if (old?.tagName === "DETAILS") (fresh as HTMLDetailsElement).open = (old as HTMLDetailsElement).open;
  }
  if (old) {
    old.replaceWith(fresh);
  } else {
    // The plain content of a message without text parts gives way to them.
    if (part.type === "text") node.querySelectorAll(":scope > .md:not(.part)").forEach((n) => n.remove());
    node.append(fresh);
  }
}

function questionBlock(part: Part) {
  const answered = (part.state || part.status) === "answered";
  const box = el("div", { class: "question", role: "group", "aria-label": t("chat.question") },
    el("p", { class: "question-text", dir: "auto" }, part.question || ""));
  const requestId = String(part.id || "").replace(/^question-/, "");
  if (answered) {
    box.append(el("p", { class: "answer", dir: "auto" }, t("chat.answer", { answer: part.answer || "" })));
    return box;
  }
  const base = path("/api/sessions", state.sessionId || "", "questions", requestId);
  const disable = (on: boolean) => box.querySelectorAll("button, input").forEach((b) => ((b as HTMLInputElement).disabled = on));
  const reply = guarded(async (answers: string[]) => {
    disable(true);
    try {
      await api.post(base + "/reply", { answers });
    } catch (err) {
      disable(false);
      throw err;
    }
  });
  const options = el("div", { class: "options" });
  for (const option of part.options || []) options.append(el("button", { type: "button", dir: "auto", onclick: () => reply([option]) }, option));
  const input = el("input", { type: "text", dir: "auto", "aria-label": t("chat.your_answer"), placeholder: t("chat.your_answer") }) as HTMLInputElement;
  const form = el("form", {
    class: "answer-form",
    onsubmit: (ev: Event) => {
      ev.preventDefault();
      if (input.value.trim()) reply([input.value]);
    },
  }, input, el("button", { type: "submit" }, t("chat.reply")),
  el("button", {
    type: "button",
    onclick: guarded(async () => {
      disable(true);
      await api.post(base + "/reject");
    }),
  }, t("chat.dismiss")));
  // An approval is answered with its options only; the consent question
  // names the chord that stops the agent afterwards.
  if (part.kind === "guard" && (part.options || []).length) {
    form.querySelector("input")?.remove();
    form.querySelector("button[type=submit]")?.remove();
  }
  box.append(options, form);
  return box;
}

RENDERERS.question = questionBlock;

// ---------------------------------------------------------------- actions

async function ensureSession(folder: string) {
  if (state.sessionId) return state.sessionId;
  const session = await api.post<any>("/api/sessions", folder ? { directory: folder } : {});
  location.hash = "#/s/" + encodeURIComponent(session.id);
  await openSession(session.id);
  sessionEvent("session.created", session);
  return session.id as string;
}

let sending = false;
export async function send() {
  const input = $("input") as HTMLTextAreaElement;
  const content = input.value;
  if ((!content.trim() && !options.attachments.value.length) || sending) return;
  sending = true;
  try {
    if (!providersLoaded.value) await loadProviders();
    const a = answering.value;
    if (!a) {
      renderSetupHint();
      $("setup-link")?.focus();
      return;
    }
    const folder = state.sessionId ? "" : ($("folder") as HTMLInputElement).value.trim();
    const sid = await ensureSession(folder);
    const body: Record<string, unknown> = {
      session_id: sid, content, surface: "web", provider_id: a.provider.id, model_id: a.model_id, ...requestOptions(),
    };
    if (folder) {
      body.working_dir = folder;
      rememberFolder(folder);
      $("folder").value = "";
    }
    await api.post("/api/chat", body);
    input.value = "";
    clearAttachments();
    showAlert("");
  } finally {
    sending = false;
  }
}

// Takes the conversation back to before this message (the files and the
// git history stay as they are: the confirmation says so).
export async function rollback(messageId: string) {
  if (!state.sessionId || !confirm(t("chat.rollback_confirm"))) return;
  const taken = findMessage(messageId);
  await api.post(path("/api/sessions", state.sessionId) + "/rollback", { message_id: messageId });
  // The message taken back returns to the text box to be edited.
  const input = $("input") as HTMLTextAreaElement | null;
  if (input && !input.value && taken?.content) input.value = taken.content;
  await reloadSession();
}

export async function abort() {
  if (!state.sessionId) return;
  await api.post(path("/api/sessions", state.sessionId) + "/abort");
}

export async function compact() {
  if (!state.sessionId) return;
  const c = choice.value;
  const answer = await api.post<any>(path("/api/sessions", state.sessionId) + "/compact",
    c ? { provider_id: c.provider_id, model_id: c.model_id } : {});
  showAlert("");
  $("chat-state").textContent = t("chat.compacted", { chars: answer.summary_chars });
  await reloadSession();
}

async function queueAction(messageId: string, action: string) {
  await api.post(path("/api/sessions", state.sessionId || "", "messages", messageId) + "/" + action);
}

export function isWorking() {
  return working();
}

// ---------------------------------------------------------------- mounting

// What was typed but not sent stays while another page is shown.
const draft = { input: "", folder: "" };

// Starts the view's live part on its elements; returns what stops it.
export function mount(): () => void {
  const offs: (() => void)[] = [];
  const list = $("messages") as HTMLElement;
  rows = new Rows(list, buildRow);
  // A fold opened or closed by hand stays so when its row is drawn again.
  const onToggle = (ev: Event) => {
    const fold = ev.target as HTMLElement;
    const key = fold.dataset?.part;
    const id = key && (fold.closest("li[data-id]") as HTMLElement | null)?.dataset.id;
    if (id) unfolded.set(id + "|" + key, (fold as HTMLDetailsElement).open);
  };
  list.addEventListener("toggle", onToggle, true);
  offs.push(() => list.removeEventListener("toggle", onToggle, true));
  const onScroll = () => nearTop(list);
  list.addEventListener("scroll", onScroll, { passive: true });
  offs.push(() => list.removeEventListener("scroll", onScroll));
  const side = $("session-list")?.closest(".sidebar") as HTMLElement | null;
  if (side) {
    const onSideScroll = () => fillSessionList();
    side.addEventListener("scroll", onSideScroll, { passive: true });
    offs.push(() => side.removeEventListener("scroll", onSideScroll));
  }
  $("input").value = draft.input;
  $("folder").value = draft.folder;
  const g = globalStream();
  g.acquire();
  // "session.reload": the stream lost events on the way; the list is read
  // again.
  for (const type of ["session.created", "session.updated", "session.removed", "session.working", "session.idle", "session.reload"]) {
    offs.push(g.on(type, (data) => {
      sessionEvent(type, data);
      // Deleted elsewhere while open: read again, which says it is gone.
      if (type === "session.removed" && data && data.id === state.sessionId && !removing.has(data.id))
        guarded(reloadSession)();
    }));
  }
  let seen = g.reconnects.value;
  offs.push(g.reconnects.subscribe((n) => {
    if (n === seen) return;
    seen = n;
    refreshSessionsSoon();
    guarded(loadProviders)();
  }));
  offs.push(answering.subscribe(() => renderModelLine()));
  offs.push(questionsWaiting.subscribe(() => renderSessions()));
  offs.push(providersLoaded.subscribe(() => renderModelLine()));
  // Another language: everything drawn here is drawn again.
  let shown = lang.value;
  offs.push(lang.subscribe((l) => {
    if (l === shown) return;
    shown = l;
    renderChat();
    renderModelLine();
  }));
  renderRecentFolders();
  renderChat();
  guarded(loadSessions)();
  guarded(loadProviders)();
  return () => {
    draft.input = $("input")?.value || "";
    draft.folder = $("folder")?.value || "";
    offs.forEach((off) => off());
    g.release();
    closeStream();
    rows = null;
    state.sessionId = null;
    chatSession.value = null;
  };
}
