// Routines of the current company, newest first: their schedule and last
// outcome, switching on and off, running now (or as the set-up run),
// rerunning a panicked one, editing and deleting; the planner's chat, whose
// last ```routine-plan block becomes a routine (or changes the one being
// planned) on request. Runs and the planner are chat sessions: the chat
// shows them, this page links there and follows routine.fired and
// routine.status.
import { CronField, CronReading } from "./CronField";
import { Fragment } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { enabledModels, loadProviders, providers } from "../settings/store";
import { api, path } from "../api/client";
import { markdown } from "../chat/markdown";
import { t } from "../i18n";
import { guarded, showAlert } from "../shell/alert";
import { epoch } from "../shell/platform";
import { Show } from "../shell/states";
import { globalStream, sessionStream } from "../streams/hub";
import { useEvents, useLive } from "../streams/hooks";
import { Check, FolderPicker, Page, Text, readWorkspaces } from "./common";
import { lastRoutinePlan, routineBody, type Routine } from "./logic";
import { When } from "../i18n/Stamp";

const listRoutines = () => api.get<{ routines: Routine[] }>("/api/routines").then((a) => a.routines || []);

export interface Run {
  session_id: string;
  initial?: boolean;
  status?: string;
  note?: string;
  panicked?: boolean;
}

// What the page has seen of each routine's runs since it opened, newest
// first (the manager keeps only the last outcome).
const runsSeen = new Map<string, Run[]>();
function noteRun(data: any, type: string) {
  if (!data || typeof data.routine_id !== "string") return;
  const list = runsSeen.get(data.routine_id) || [];
  if (type === "routine.fired") {
    list.unshift({ session_id: data.session_id, initial: !!data.initial });
  } else {
    // A rerun's reset is no run of its own: the run it starts follows.
    if (data.status === "rerun") return;
    const run = list.find((r) => r.session_id === data.session_id && !r.status);
    const outcome = { status: data.status, note: data.note, panicked: data.panicked };
    if (run) Object.assign(run, outcome);
    else list.unshift({ session_id: data.session_id, ...outcome });
  }
  runsSeen.set(data.routine_id, list.slice(0, 10));
}

const chatLink = (sid: string) => "#/s/" + encodeURIComponent(sid);

// A routine's tracking files as rows of path and first content. Entries of
// another shape are stored unchanged and kept after the rows.
interface TrackedFile { path: string; content: string; rest: Record<string, unknown> }
const isFileEntry = (x: unknown): x is Record<string, unknown> & { path: string; content?: string } =>
  typeof x === "object" && x !== null && !Array.isArray(x) && typeof (x as { path?: unknown }).path === "string" &&
  ["string", "undefined"].includes(typeof (x as { content?: unknown }).content);

export function fileRows(files: unknown[]): { rows: TrackedFile[]; others: unknown[] } {
  const rows: TrackedFile[] = [];
  const others: unknown[] = [];
  for (const f of files || []) {
    if (isFileEntry(f)) {
      const { path: p, content, ...rest } = f;
      rows.push({ path: p, content: content ?? "", rest });
    } else others.push(f);
  }
  return { rows, others };
}

export function filesOf(rows: TrackedFile[], others: unknown[]): unknown[] {
  return [
    ...rows.filter((r) => r.path.trim()).map((r) => ({ ...r.rest, path: r.path.trim(), content: r.content })),
    ...others,
  ];
}

function FilesEditor({ rows, onChange, others }: { rows: TrackedFile[]; onChange: (rows: TrackedFile[]) => void; others: number }) {
  const set = (i: number, change: Partial<TrackedFile>) => onChange(rows.map((r, j) => (j === i ? { ...r, ...change } : r)));
  return (
    <fieldset class="tracked-files">
      <legend>{t("office.routines.files")}</legend>
      {rows.map((r, i) => (
        <div class="tracked-file" key={i}>
          <div class="row">
            <input name="file_path" dir="ltr" aria-label={t("office.routines.file_path")} placeholder={t("office.routines.file_path")} value={r.path}
              onInput={(e) => set(i, { path: (e.target as HTMLInputElement).value })} />
            <button type="button" class="icon file-remove" aria-label={t("office.remove")} onClick={() => onChange(rows.filter((_, j) => j !== i))}>×</button>
          </div>
          <textarea name="file_content" dir="auto" rows={3} aria-label={t("office.routines.file_content")} placeholder={t("office.routines.file_content")}
            value={r.content} onInput={(e) => set(i, { content: (e.target as HTMLTextAreaElement).value })} />
        </div>
      ))}
      {others > 0 && <p class="muted small">{t("office.routines.files_other", { count: others })}</p>}
      <button type="button" class="file-add" onClick={() => onChange([...rows, { path: "", content: "", rest: {} }])}>{t("office.routines.file_add")}</button>
    </fieldset>
  );
}

function RoutineForm({ initial, onDone }: { initial: Partial<Routine> & { title: string }; onDone: () => void }) {
  const [r, setR] = useState(routineBody({}, initial));
  const [read] = useState(() => fileRows(r.files));
  const [files, setFiles] = useState(read.rows);
  const ws = useLive(readWorkspaces, [epoch.value]);
  useEffect(() => void loadProviders().catch(() => {}), []);
  const set = (change: Partial<typeof r>) => setR({ ...r, ...change });
  return (
    <form class="routine-form card" onSubmit={guarded(async (ev: Event) => {
      ev.preventDefault();
      const body = { ...r, files: filesOf(files, read.others) };
      if (initial.id) await api.put(path("/api/routines", initial.id), body);
      else await api.post("/api/routines", body);
      showAlert("");
      onDone();
    })}>
      <div class="grid2">
        <Text label={t("office.routines.title_field")} value={r.title} onInput={(v) => set({ title: v })} name="title" />
        <CronField label={t("office.routines.cron")} value={r.cron} onInput={(v) => set({ cron: v })} name="cron" />
        <label class="field">
          <span>{t("office.rooms.workspace")}</span>
          <select name="workspace_id" value={r.workspace_id} onChange={(e) => set({ workspace_id: (e.target as HTMLSelectElement).value })}>
            <option value="">{t("office.none")}</option>
            {ws.state === "live" && r.workspace_id && !ws.data.some((w) => w.id === r.workspace_id) && <option value={r.workspace_id}>{r.workspace_id}</option>}
            {ws.state === "live" && ws.data.map((w) => <option key={w.id} value={w.id}>{w.name || w.id}</option>)}
          </select>
        </label>
        <div>
          <Text label={t("office.routines.directory")} value={r.directory} onInput={(v) => set({ directory: v })} name="directory" dir="ltr" />
          <FolderPicker from={r.directory} onPick={(v) => set({ directory: v })} />
        </div>
        <label class="field">
          <span>{t("office.staff.model")}</span>
          <select name="model" value={r.provider_id + "\n" + r.model_id}
            onChange={(e) => {
              const [provider_id, model_id] = (e.target as HTMLSelectElement).value.split("\n");
              set({ provider_id, model_id });
            }}>
            <option value={"\n"}>{t("office.staff.default_model")}</option>
            {(r.provider_id || r.model_id) && !providers.value.some((p) => p.id === r.provider_id && enabledModels(p).some((m) => m.id === r.model_id)) && (
              <option value={r.provider_id + "\n" + r.model_id}>{t("office.staff.model_gone", { id: r.model_id || r.provider_id })}</option>
            )}
            {providers.value.flatMap((p) => enabledModels(p).map((m) => (
              <option key={p.id + m.id} value={p.id + "\n" + m.id}>{(p.name || p.id) + " · " + (m.name || m.id)}</option>
            )))}
          </select>
        </label>
      </div>
      <Text label={t("office.routines.prompt")} value={r.prompt} onInput={(v) => set({ prompt: v })} name="prompt" area />
      <Text label={t("office.routines.script")} value={r.script} onInput={(v) => set({ script: v })} name="script" area dir="ltr" />
      <Text label={t("office.routines.notes")} value={r.notes} onInput={(v) => set({ notes: v })} name="notes" area />
      <FilesEditor rows={files} onChange={setFiles} others={read.others.length} />
      <Check label={t("office.enabled")} checked={r.enabled} onChange={(v) => set({ enabled: v })} name="enabled" />
      <div class="row">
        <button type="submit" class="primary">{initial.id ? t("office.save") : t("office.routines.create")}</button>
        <button type="button" onClick={onDone}>{t("office.cancel")}</button>
      </div>
    </form>
  );
}

function RoutineCard({ r, reload, plan }: { r: Routine; reload: () => void; plan: (r: Routine) => void }) {
  const [editing, setEditing] = useState(false);
  const base = path("/api/routines", r.id);
  const runs = runsSeen.get(r.id) || [];
  const spaces = useLive(readWorkspaces, [epoch.value]);
  // The workspace by its name once the workspaces are read; its id only
  // for one that no longer exists.
  const where = r.directory || (spaces.state === "live" ? spaces.data.find((w) => w.id === r.workspace_id)?.name || r.workspace_id : "…");
  const start = (initial: boolean) => guarded(async () => {
    // The run shows once its routine.fired arrives (before its outcome).
    await api.post(base + "/run", { initial });
    showAlert("");
    reload();
  });
  if (editing) return <RoutineForm initial={r} onDone={() => { setEditing(false); reload(); }} />;
  return (
    <article class="card routine" data-id={r.id} aria-label={r.title}>
      <h2 dir="auto">{r.title} {r.panicked && <span class="badge status-panic">{t("office.routines.panicked")}</span>}</h2>
      <p dir="auto" class="prompt">{r.prompt}</p>
      <dl class="facts small">
        <dt>{t("office.routines.cron")}</dt><dd><CronReading value={r.cron} /> <code class="muted small" dir="ltr">{r.cron}</code></dd>
        <dt>{t("office.routines.next_run")}</dt><dd>{r.next_run ? <When at={r.next_run} /> : "—"}</dd>
        {(r.workspace_id || r.directory) && <><dt>{t("office.routines.where")}</dt><dd dir={r.directory ? "ltr" : "auto"}>{where}</dd></>}
        {r.model_id && <><dt>{t("office.staff.model")}</dt><dd dir="ltr">{r.model_id}</dd></>}
        <dt>{t("office.routines.last_run")}</dt><dd>{r.last_run ? <When at={r.last_run} /> : t("office.routines.never")}</dd>
        {r.last_status && <><dt>{t("office.board.status")}</dt>
          <dd class={"last-status status-" + r.last_status}>{t("office.routines.status." + r.last_status)}{r.status_note && <span dir="auto"> — {r.status_note}</span>}</dd></>}
        {r.error_streak > 0 && <><dt>{t("office.routines.streak")}</dt><dd>{r.error_streak}</dd></>}
        {r.session_id && <><dt>{t("office.routines.session")}</dt><dd><a href={chatLink(r.session_id)}>{t("office.routines.open_chat")}</a></dd></>}
      </dl>
      {runs.length > 0 && (
        <ol class="runs small" aria-label={t("office.routines.runs")}>
          {runs.map((run, i) => (
            <li key={i} data-session={run.session_id}>
              <a href={chatLink(run.session_id)}>{run.initial ? t("office.routines.setup_run") : t("office.routines.run")}</a>{" "}
              <span class={"run-status status-" + (run.status || "running")}>{run.status ? t("office.routines.status." + run.status) : t("office.routines.running")}</span>
              {run.note && <span dir="auto"> — {run.note}</span>}
            </li>
          ))}
        </ol>
      )}
      <div class="row">
        <Check label={t("office.enabled")} checked={r.enabled} onChange={guarded(async (v: boolean) => {
          await api.patch(base + "/enabled", { enabled: v });
          reload();
        })} />
        <button type="button" class="run-now" onClick={start(false)}>{t("office.routines.run_now")}</button>
        <button type="button" class="run-setup" onClick={start(true)}>{t("office.routines.run_setup")}</button>
        {(r.panicked || r.last_status) && (
          <button type="button" class="rerun" onClick={guarded(async () => {
            await api.post(base + "/rerun");
            reload();
          })}>{t("office.routines.rerun")}</button>
        )}
        <button type="button" onClick={() => setEditing(true)}>{t("office.board.edit")}</button>
        <button type="button" onClick={() => plan(r)}>{t("office.routines.plan_change")}</button>
        <button type="button" class="danger" onClick={guarded(async () => {
          if (!confirm(t("office.routines.delete_confirm", { name: r.title }))) return;
          await api.del(base);
          reload();
        })}>{t("office.delete")}</button>
      </div>
    </article>
  );
}

interface SessionView {
  session?: { id: string; state?: string };
  messages: { id: string; role: string; content?: string; parts?: { type: string; text?: string }[] }[];
}

// The text of a stored message: its content, else its text parts.
export function messageText(m: SessionView["messages"][number]): string {
  if (m.content) return m.content;
  return (m.parts || []).filter((p) => p.type === "text" && typeof p.text === "string").map((p) => p.text).join("\n");
}

function Planner({ editing, onMade, onClose }: { editing: Routine | null; onMade: () => void; onClose: () => void }) {
  const [sid, setSid] = useState<string | null>(null);
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const stream = sid ? sessionStream(sid) : null;
  const view = useLive<SessionView | null>(() => (sid ? api.get<SessionView>(path("/api/sessions", sid)) : Promise.resolve(null)), [sid], stream ? [globalStream(), stream] : [globalStream()]);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const settle = () => {
    // Streamed deltas are many: the stored reply is read once it settles.
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => view.reload(), 50);
  };
  useEvents(stream, ["message.completed", "message.created"], settle);
  // The end of the turn also comes on the global stream, which is open
  // before the planner's session is known: a reply that is done before
  // the session's own stream opens is not missed.
  useEvents(globalStream(), ["session.idle", "session.working", "session.updated"], (d) => {
    if (sid && d?.id === sid) settle();
  });
  const messages = view.state === "live" && view.data ? view.data.messages : [];
  const waiting = sending || (view.state === "live" && view.data?.session?.state === "working");
  const lastReply = [...messages].reverse().find((m) => m.role === "assistant");
  const plan = lastReply ? lastRoutinePlan(messageText(lastReply)) : null;
  return (
    <section class="card planner" aria-labelledby="planner-title">
      <h2 id="planner-title">{editing ? t("office.routines.planner_edit", { name: editing.title }) : t("office.routines.planner")}</h2>
      {sid && <p><a href={chatLink(sid)}>{t("office.routines.open_chat")}</a></p>}
      <ol class="planner-log">
        {messages.map((m) => (
          <li key={m.id} class={"planner-msg role-" + m.role}>
            <div class="md" dir="auto" dangerouslySetInnerHTML={{ __html: markdown(messageText(m)) }} />
          </li>
        ))}
      </ol>
      {waiting && <p class="muted" role="status">{t("office.routines.thinking")}</p>}
      {plan && !waiting && (
        <div class="plan-block">
          <h3>{t("office.routines.proposed")}</h3>
          <dl class="facts small">
            {(["title", "cron", "prompt", "notes"] as const).map((k) => typeof plan[k] === "string" && (
              <Fragment key={k}><dt>{t("office.routines." + (k === "title" ? "title_field" : k))}</dt><dd dir={k === "cron" ? "ltr" : "auto"}>{plan[k] as string}</dd></Fragment>
            ))}
          </dl>
          <button type="button" class="primary create-from-plan" onClick={guarded(async () => {
            const body = routineBody(plan, editing || undefined);
            if (editing) await api.put(path("/api/routines", editing.id), body);
            else await api.post("/api/routines", body);
            showAlert("");
            onMade();
          })}>{editing ? t("office.routines.apply_plan") : t("office.routines.create_from_plan")}</button>
        </div>
      )}
      <form class="planner-form" onSubmit={guarded(async (ev: Event) => {
        ev.preventDefault();
        setSending(true);
        try {
          const a = await api.post<{ session_id: string; started: boolean; error: string | null }>("/api/routines/plan", {
            session_id: sid, message: text, routine_id: editing?.id ?? null,
          });
          setText("");
          if (a.session_id === sid) view.reload();
          else setSid(a.session_id);
          if (!a.started) throw new Error(a.error || "");
          showAlert("");
        } finally {
          setSending(false);
        }
      })}>
        <textarea id="planner-input" aria-label={t("office.routines.describe")} placeholder={t("office.routines.describe")} dir="auto" value={text}
          onInput={(e) => setText((e.target as HTMLTextAreaElement).value)} />
        <div class="row">
          <button type="submit" class="primary" disabled={waiting}>{t("office.room.post")}</button>
          <button type="button" onClick={onClose}>{t("office.cancel")}</button>
        </div>
      </form>
    </section>
  );
}

export function RoutinesView() {
  const list = useLive(listRoutines, [epoch.value]);
  const [, redraw] = useState(0);
  useEvents(globalStream(), ["routine.fired", "routine.status"], (data, type) => {
    noteRun(data, type);
    redraw((n) => n + 1);
    if (type === "routine.status") list.reload();
  });
  const [adding, setAdding] = useState(false);
  const [planning, setPlanning] = useState<{ routine: Routine | null } | null>(null);
  return (
    <Page title={t("office.routines.title")} id="routines">
      <div class="row">
        <button type="button" id="plan-routine" class="primary" onClick={() => setPlanning({ routine: null })}>{t("office.routines.plan")}</button>
        <button type="button" id="new-routine" onClick={() => setAdding(true)}>{t("office.routines.create")}</button>
      </div>
      {planning && (
        <Planner key={planning.routine?.id || "new"} editing={planning.routine}
          onMade={() => { setPlanning(null); list.reload(); }} onClose={() => setPlanning(null)} />
      )}
      {adding && <RoutineForm initial={{ title: "", cron: "0 9 * * *", enabled: true }} onDone={() => { setAdding(false); list.reload(); }} />}
      <Show loaded={list} retry={list.reload} empty={t("office.routines.empty")} isEmpty={(l) => l.length === 0}>
        {(routines) => routines.map((r) => <RoutineCard key={r.id + r.updated_at} r={r} reload={list.reload} plan={(x) => setPlanning({ routine: x })} />)}
      </Show>
    </Page>
  );
}
