// What the Secretary's screens know about its status object and how its
// live events change it: the apps in the manager's order, a sign-in's
// progress and the code it waits for, learning sessions, pairing codes.
export type LoginStatus = "none" | "logging_in" | "awaiting_code" | "connected" | "disconnected" | "error" | string;
export type Learning = "" | "analyzing" | "training" | "wiring" | "ready" | "failed" | string;

export interface Named {
  name?: string;
  id?: string;
  title?: string;
  source?: string;
}

export interface App {
  id: string;
  title: string;
  url: string;
  auth: string;
  login_mode: string;
  usage: string;
  username: string;
  has_password: boolean;
  status: LoginStatus;
  pipeline: Learning;
  login_session: string | null;
  channel_id: string;
  error: string;
  updated_at: string;
  kind: string;
  summary: string;
  manager_peer: string;
  pairing: { code: string; expires_at: number } | null;
  actions: number;
  inputs: number;
  action_list: Named[];
  input_list: Named[];
  trained: boolean;
  network: boolean;
  network_replay: boolean;
  session?: unknown;
}

export interface Status {
  enabled: boolean;
  user_mobile: string;
  secretary_mobile: string;
  auto_join_groups: boolean;
  always_connected: boolean;
  workspace_dir: string;
  thinking_mode: string;
  secretary_staff: boolean;
  apps: App[];
  groups_total: number;
  groups_with_secretary: number;
  workspaces_total: number;
  workspaces_with_secretary: number;
}

// The first-run form stands until both numbers are saved.
export function isSetUp(s: Status): boolean {
  return !!(s.user_mobile && s.secretary_mobile);
}

// Apps by id in byte order, as the manager lists them ("B" before "a").
export function sortApps(apps: App[]): App[] {
  return [...apps].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

// What a running sign-in shows beside the app: the manager's notes in
// arrival order, the last picture, and the question of its chat that waits
// for the code.
export interface SignIn {
  session_id: string | null;
  notes: string[];
  snapshot: string | null;
  question: { request_id: string; session_id: string; text: string } | null;
}

export interface Live {
  status: Status;
  signIns: Record<string, SignIn>;
  // App id -> the chat session of its latest learning run.
  learning: Record<string, string>;
}

export function emptySignIn(session_id: string | null = null): SignIn {
  return { session_id, notes: [], snapshot: null, question: null };
}

// The sign-in the page has just started, in chat session `sid`. Its first
// notes can come through the events before the start's own answer: they stay.
// What an earlier sign-in of another session left goes.
export function startedSignIn(before: SignIn | undefined, sid: string): SignIn {
  if (before && (before.session_id === null || before.session_id === sid)) return { ...before, session_id: sid };
  return emptySignIn(sid);
}

function withApp(live: Live, id: string, change: (a: App) => App): Live {
  const apps = live.status.apps.map((a) => (a.id === id ? change(a) : a));
  return { ...live, status: { ...live.status, apps } };
}

function withSignIn(live: Live, id: string, change: (s: SignIn) => SignIn): Live {
  return { ...live, signIns: { ...live.signIns, [id]: change(live.signIns[id] || emptySignIn()) } };
}

const NOTES_KEPT = 50;

// The live state after one event of the global stream; anything the
// Secretary's screens do not show leaves it as it was.
export function applyEvent(live: Live, type: string, data: any): Live {
  if (!data || typeof data !== "object") return live;
  switch (type) {
    case "secretary.updated": {
      if (typeof data.id !== "string" || typeof data.status !== "string") return live;
      let next = withApp(live, data.id, (a) => ({ ...a, status: data.status }));
      // A sign-in that ended takes its waiting code field with it.
      if (data.status !== "logging_in" && data.status !== "awaiting_code" && next.signIns[data.id])
        next = withSignIn(next, data.id, (s) => ({ ...s, question: null }));
      return next;
    }
    case "secretary.logged_out": {
      const id = typeof data.app === "string" ? data.app : null;
      if (!id) return live;
      return withApp(live, id, (a) => ({ ...a, status: "disconnected", error: typeof data.reason === "string" ? data.reason : a.error }));
    }
    case "secretary.login_progress": {
      if (typeof data.id !== "string" || typeof data.note !== "string") return live;
      return withSignIn(live, data.id, (s) => ({
        ...s,
        notes: [...s.notes, data.note].slice(-NOTES_KEPT),
        snapshot: typeof data.snapshot === "string" && data.snapshot ? data.snapshot : s.snapshot,
      }));
    }
    case "secretary.pipeline_started": {
      if (typeof data.app !== "string" || typeof data.session_id !== "string") return live;
      return { ...live, learning: { ...live.learning, [data.app]: data.session_id } };
    }
    case "question.asked": {
      const sid = data.session_id;
      if (typeof sid !== "string" || typeof data.request_id !== "string") return live;
      const id = appOfSession(live, sid);
      if (!id) return live;
      return withSignIn(live, id, (s) => ({ ...s, question: { request_id: data.request_id, session_id: sid, text: String(data.question ?? "") } }));
    }
    case "question.replied":
    case "question.rejected": {
      for (const [id, s] of Object.entries(live.signIns))
        if (s.question && s.question.request_id === data.request_id) return withSignIn(live, id, (x) => ({ ...x, question: null }));
      return live;
    }
    default:
      return live;
  }
}

// The app whose sign-in runs in chat session `sid`.
export function appOfSession(live: Live, sid: string): string | null {
  for (const [id, s] of Object.entries(live.signIns)) if (s.session_id === sid) return id;
  for (const a of live.status.apps) if (a.login_session === sid) return a.id;
  return null;
}

// A fresh read of the status keeps what only events told: the notes of
// sign-ins still running and the learning sessions.
export function reread(live: Live | null, status: Status): Live {
  const signIns: Record<string, SignIn> = {};
  for (const a of status.apps) {
    const before = live?.signIns[a.id];
    const running = a.status === "logging_in" || a.status === "awaiting_code";
    if (before && running) signIns[a.id] = { ...before, session_id: a.login_session || before.session_id };
    else if (running && a.login_session) signIns[a.id] = emptySignIn(a.login_session);
  }
  return { status: { ...status, apps: sortApps(status.apps || []) }, signIns, learning: { ...(live?.learning || {}) } };
}

// Whole seconds a pairing code stays good, 0 once it expired.
export function secondsLeft(expiresAt: number, nowMs: number): number {
  return Math.max(0, Math.floor(expiresAt - nowMs / 1000));
}

// "m:ss" for a count of seconds.
export function clock(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

// The add-app form's values as the manager reads them: texts trimmed,
// refresh minutes a whole number (empty is 0); the password only when given.
export interface AppForm {
  name: string;
  url: string;
  auth: string;
  login_mode: string;
  usage: string;
  username: string;
  password: string;
  refresh_minutes: string;
}

export function addAppBody(f: AppForm): Record<string, unknown> | { invalid: "refresh_minutes" } {
  const minutes = f.refresh_minutes.trim();
  if (minutes && !/^\d+$/.test(minutes)) return { invalid: "refresh_minutes" };
  const body: Record<string, unknown> = {
    name: f.name.trim(),
    url: f.url.trim(),
    auth: f.auth,
    login_mode: f.login_mode,
    usage: f.usage,
    username: f.username.trim(),
    refresh_minutes: minutes ? Number(minutes) : 0,
  };
  if (f.password) body.password = f.password;
  return body;
}

// The question a sign-in's chat still waits on, read from the chat itself
// (a page opened after it was asked heard no event): its last waiting
// question part.
export function waitingQuestion(view: any, sessionId: string): SignIn["question"] {
  const messages = Array.isArray(view?.messages) ? view.messages : [];
  for (let i = messages.length - 1; i >= 0; i--) {
    const parts = Array.isArray(messages[i]?.parts) ? messages[i].parts : [];
    for (let j = parts.length - 1; j >= 0; j--) {
      const p = parts[j];
      if (p?.type === "question" && p.state === "waiting" && typeof p.id === "string")
        return { request_id: p.id.replace(/^question-/, ""), session_id: sessionId, text: String(p.question ?? "") };
    }
  }
  return null;
}
