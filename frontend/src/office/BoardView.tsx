// The office board: today's briefing over every room (the digest as the
// manager writes it, with all tasks and current or coming events), and per
// room its task cards, its calendar by day, its shared notes with pins and
// history, and its document archive. The board has no events of its own:
// creating tasks and events posts a system note into the room, which is
// what the page listens for (also when a member's tool made the change).
import { noteText } from "./notes";
import { useEffect, useState } from "preact/hooks";
import { api, path } from "../api/client";
import { lookup, t } from "../i18n";
import { guarded, showAlert } from "../shell/alert";
import { epoch } from "../shell/platform";
import type { RouteProps } from "../shell/registry";
import { go } from "../shell/router";
import { ErrorState, Show } from "../shell/states";
import { globalStream } from "../streams/hub";
import { useEvents, useLive } from "../streams/hooks";
import { Check, Page, Text } from "./common";
import { type Room } from "./logic";
import { ListField, type Choice } from "../shell/fields";
import { listRooms } from "./RoomsView";
import { When } from "../i18n/Stamp";
import { formatDate, isolate } from "../i18n/format";
import { DateField } from "../shell/DateField";
import { Icon } from "../shell/icons";

export interface Task {
  id: string;
  group_id: string;
  group?: string;
  title: string;
  details: string;
  assignee: string;
  requester: string;
  status: string;
  priority: string;
  due: string;
  overdue?: boolean;
  result: string;
  created_at: string;
  updated_at: string;
  created_by: string;
  updated_by: string;
}
interface OfficeEvent {
  id: string;
  group_id: string;
  group?: string;
  title: string;
  start: string;
  end: string;
  participants: string[];
  location: string;
  notes: string;
  created_by: string;
}
interface Note {
  id: string;
  title: string;
  content: string;
  pinned: boolean;
  updated_at: string;
  updated_by: string;
}
interface Revision {
  id: string;
  change: string;
  title: string;
  content: string;
  changed_at: string;
  changed_by: string;
}

const ARCHIVE_NOTE = "File archive";
// Cards drawn at first (open ones come first, soonest due first); the rest
// on request, so that a full board opens at once. Of those, a screenful is
// drawn first and the others in the frame after.
export const FIRST_TASKS = 50;
export const FIRST_SCREEN = 8;

// Re-reads when a board change is announced in a room (or in any room, for
// the briefing).
function useBoardNotes(gid: string | null, kinds: string[], reload: () => void) {
  useEvents(globalStream(), ["group.message.new"], (m) => {
    if (gid && m?.group_id !== gid) return;
    const office = m?.meta?.office;
    if (typeof office === "string" && kinds.includes(office)) reload();
  });
}

export function TaskCard({ task, onChange }: { task: Task; onChange?: () => void }) {
  const [result, setResult] = useState("");
  const base = path("/api/groups", task.group_id, "office", "tasks", task.id);
  const done = task.status === "done";
  return (
    <article class={"card task-card" + (task.overdue ? " overdue" : "") + (done ? " done" : "")} data-id={task.id} aria-label={task.title}>
      <h3 dir="auto">{task.priority === "urgent" && <><Icon name="urgent" label={t("office.board.urgent")} /> </>}{task.title}</h3>
      {task.details && <p dir="auto">{task.details}</p>}
      <dl class="facts small">
        <dt>{t("office.board.assignee")}</dt><dd dir="auto">{task.assignee || t("office.board.unassigned")}</dd>
        <dt>{t("office.board.requester")}</dt><dd dir="auto">{task.requester}</dd>
        <dt>{t("office.board.status")}</dt><dd dir="auto">{lookup("office.board.status." + task.status) ?? task.status}</dd>
        {task.due && <><dt>{t("office.board.due")}</dt><dd><When at={task.due} />{task.overdue && <> <Icon name="warning" /> {t("office.board.overdue")}</>}</dd></>}
        {task.result && <><dt>{t("office.board.result")}</dt><dd dir="auto">{task.result}</dd></>}
        {task.group && <><dt>{t("office.board.room")}</dt><dd dir="auto">{task.group}</dd></>}
      </dl>
      {onChange && (
        <div class="row">
          {done ? (
            <button type="button" onClick={guarded(async () => {
              await api.put(base, { status: "open" });
              onChange();
            })}>{t("office.board.reopen")}</button>
          ) : (
            <>
              <input aria-label={t("office.board.result")} placeholder={t("office.board.result")} dir="auto" value={result}
                onInput={(e) => setResult((e.target as HTMLInputElement).value)} />
              <button type="button" class="done" onClick={guarded(async () => {
                await api.put(base, { status: "done", result });
                onChange();
              })}>{t("office.board.mark_done")}</button>
            </>
          )}
          <button type="button" class="danger" onClick={guarded(async () => {
            await api.del(base);
            onChange();
          })}>{t("office.delete")}</button>
        </div>
      )}
    </article>
  );
}

function NewTask({ room, onMade }: { room: Room; onMade: () => void }) {
  const empty = { title: "", details: "", assignee: "", priority: "normal", due: "" };
  const [d, setD] = useState(empty);
  return (
    <form id="task-form" class="card" onSubmit={guarded(async (ev: Event) => {
      ev.preventDefault();
      await api.post(path("/api/groups", room.id, "office", "tasks"), d);
      setD(empty);
      showAlert("");
      onMade();
    })}>
      <h3>{t("office.board.new_task")}</h3>
      <Text label={t("office.board.title")} value={d.title} onInput={(v) => setD({ ...d, title: v })} name="title" />
      <Text label={t("office.board.details")} value={d.details} onInput={(v) => setD({ ...d, details: v })} name="details" area />
      <div class="grid2">
        <label class="field">
          <span>{t("office.board.assignee")}</span>
          <select name="assignee" value={d.assignee} onChange={(e) => setD({ ...d, assignee: (e.target as HTMLSelectElement).value })}>
            <option value="">{t("office.board.unassigned")}</option>
            {room.members.map((m) => <option key={m} value={m}>{m}</option>)}
          </select>
        </label>
        <label class="field">
          <span>{t("office.board.priority")}</span>
          <select name="priority" value={d.priority} onChange={(e) => setD({ ...d, priority: (e.target as HTMLSelectElement).value })}>
            <option value="normal">{t("office.board.normal")}</option>
            <option value="urgent">{t("office.board.urgent")}</option>
          </select>
        </label>
        <label class="field">
          <span>{t("office.board.due")}</span>
          <DateField withTime name="due" value={d.due} onValue={(v) => setD({ ...d, due: v })} />
        </label>
      </div>
      <button type="submit" class="primary">{t("office.board.add_task")}</button>
    </form>
  );
}

function Tasks({ gid, room }: { gid: string; room?: Room }) {
  const [all, setAll] = useState(false);
  const [drawn, setDrawn] = useState(FIRST_TASKS);
  const [early, setEarly] = useState(true);
  const tasks = useLive(() => api.get<{ tasks: Task[] }>(path("/api/groups", gid, "office", "tasks") + (all ? "?include_done=true" : "")).then((a) => a.tasks || []), [gid, all]);
  useBoardNotes(gid, ["task"], tasks.reload);
  // Effects run after the page is painted: the cards below the first
  // screenful come in the next frame.
  useEffect(() => {
    if (early && tasks.state === "live") setEarly(false);
  }, [tasks.state]);
  return (
    <section aria-labelledby="tasks-title" class="board-tasks">
      <h2 id="tasks-title">{t("office.board.tasks")}</h2>
      <Check label={t("office.board.include_done")} checked={all} onChange={setAll} name="include_done" />
      <Show loaded={tasks} retry={tasks.reload} empty={t("office.board.no_tasks")} isEmpty={(l) => l.length === 0}>
        {(list) => (
          <>
            <div class="task-list">
              {list.slice(0, early ? Math.min(drawn, FIRST_SCREEN) : drawn).map((task) => <TaskCard key={task.id + task.updated_at} task={task} onChange={tasks.reload} />)}
            </div>
            {list.length > drawn && (
              <button type="button" class="more" onClick={() => setDrawn(drawn + 500)}>{t("office.board.more", { count: list.length - drawn })}</button>
            )}
          </>
        )}
      </Show>
      {room && <NewTask room={room} onMade={tasks.reload} />}
    </section>
  );
}

function localDay(start: string): string {
  const when = new Date(start);
  if (isNaN(when.getTime())) return start.slice(0, 10);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${when.getFullYear()}-${pad(when.getMonth() + 1)}-${pad(when.getDate())}`;
}

function Events({ gid }: { gid: string }) {
  const [day, setDay] = useState("");
  const events = useLive(() => api.get<{ events: OfficeEvent[] }>(path("/api/groups", gid, "office", "events") + (day ? "?day=" + encodeURIComponent(day) : "")).then((a) => a.events || []), [gid, day]);
  useBoardNotes(gid, ["event"], events.reload);
  const empty = { title: "", start: "", end: "", participants: [] as string[], location: "", notes: "" };
  const [d, setD] = useState(empty);
  // Participants are offered from the staff.
  const people = useLive(() => api.get<{ staff: { name: string; title?: string }[] }>("/api/staff").then((a) => a.staff || []), [gid]);
  const offered: Choice[] = people.state === "live" ? people.data.map((m) => ({ value: m.name, label: m.title || undefined })) : [];
  return (
    <section aria-labelledby="events-title" class="board-events">
      <h2 id="events-title">{t("office.board.events")}</h2>
      <label class="field">
        <span>{t("office.board.day")}</span>
        <DateField name="day" value={day} onValue={setDay} />
      </label>
      <Show loaded={events} retry={events.reload} empty={day ? t("office.board.no_events_day") : t("office.board.no_events")} isEmpty={(l) => l.length === 0}>
        {(list) => {
          const days = new Map<string, OfficeEvent[]>();
          for (const e of list) days.set(localDay(e.start), [...(days.get(localDay(e.start)) || []), e]);
          return [...days].map(([when, items]) => (
            <div class="event-day" key={when}>
              <h3><When at={when} show="date" /></h3>
              {items.map((e) => (
                <article class="card event-card" key={e.id} data-id={e.id}>
                  <strong dir="auto">{e.title}</strong>{" "}
                  <When at={e.start} show="time" />{e.end && <> – <When at={e.end} show={localDay(e.end) === when ? "time" : "datetime"} /></>}
                  {e.location && <div dir="auto">@ {e.location}</div>}
                  {e.participants.length > 0 && <div dir="auto">{e.participants.join(", ")}</div>}
                  {e.notes && <p dir="auto">{e.notes}</p>}
                  <button type="button" class="danger" onClick={guarded(async () => {
                    await api.del(path("/api/groups", gid, "office", "events", e.id));
                    events.reload();
                  })}>{t("office.delete")}</button>
                </article>
              ))}
            </div>
          ));
        }}
      </Show>
      <form id="event-form" class="card" onSubmit={guarded(async (ev: Event) => {
        ev.preventDefault();
        await api.post(path("/api/groups", gid, "office", "events"), d);
        setD(empty);
        showAlert("");
        events.reload();
      })}>
        <h3>{t("office.board.new_event")}</h3>
        <Text label={t("office.board.title")} value={d.title} onInput={(v) => setD({ ...d, title: v })} name="title" />
        <div class="grid2">
          <label class="field"><span>{t("office.board.start")}</span>
            <DateField withTime name="start" value={d.start} onValue={(v) => setD({ ...d, start: v })} /></label>
          <label class="field"><span>{t("office.board.end")}</span>
            <DateField withTime name="end" value={d.end} onValue={(v) => setD({ ...d, end: v })} /></label>
          <ListField label={t("office.board.participants")} name="participants" values={d.participants} choices={offered}
            onChange={(participants) => setD({ ...d, participants })} />
          <Text label={t("office.board.location")} value={d.location} onInput={(v) => setD({ ...d, location: v })} name="location" />
        </div>
        <Text label={t("office.board.notes_field")} value={d.notes} onInput={(v) => setD({ ...d, notes: v })} name="notes" area />
        <button type="submit" class="primary">{t("office.board.add_event")}</button>
      </form>
    </section>
  );
}

function History({ gid, note }: { gid: string; note: Note }) {
  const h = useLive(() => api.get<{ history: Revision[] }>(path("/api/groups", gid, "notes", note.id, "history")).then((a) => a.history || []), [gid, note.id, note.updated_at]);
  return (
    <Show loaded={h} retry={h.reload}>
      {(list) => (
        <ol class="history small">
          {list.map((r) => (
            <li key={r.id}>
              <When at={r.changed_at} /> {r.change} · <span dir="auto">{r.changed_by}</span>
              {r.change === "updated" || r.change === "created" ? <pre dir="auto">{r.content}</pre> : null}
            </li>
          ))}
        </ol>
      )}
    </Show>
  );
}

function NoteCard({ gid, note, reload }: { gid: string; note: Note; reload: () => void }) {
  const [edit, setEdit] = useState<{ title: string; content: string } | null>(null);
  const [history, setHistory] = useState(false);
  const base = path("/api/groups", gid, "notes", note.id);
  return (
    <article class={"card note-card" + (note.pinned ? " pinned" : "")} data-id={note.id}>
      {edit ? (
        <form onSubmit={guarded(async (ev: Event) => {
          ev.preventDefault();
          // Title and content always replace the stored ones: both go.
          await api.put(base, edit);
          setEdit(null);
          reload();
        })}>
          <Text label={t("office.board.title")} value={edit.title} onInput={(v) => setEdit({ ...edit, title: v })} />
          <Text label={t("office.board.content")} value={edit.content} onInput={(v) => setEdit({ ...edit, content: v })} area />
          <div class="row">
            <button type="submit" class="primary">{t("office.save")}</button>
            <button type="button" onClick={() => setEdit(null)}>{t("office.cancel")}</button>
          </div>
        </form>
      ) : (
        <>
          <h3 dir="auto">{note.pinned && <><Icon name="pin" label={t("office.board.pinned")} /> </>}{note.title || t("office.board.untitled")}</h3>
          <pre class="note-content" dir="auto">{note.content}</pre>
          <p class="muted small"><span dir="auto">{note.updated_by}</span> · <When at={note.updated_at} /></p>
          <div class="row">
            <button type="button" onClick={() => setEdit({ title: note.title, content: note.content })}>{t("office.board.edit")}</button>
            <button type="button" onClick={guarded(async () => {
              await api.patch(base + "/pin", { pinned: !note.pinned });
              reload();
            })}>{note.pinned ? t("office.board.unpin") : t("office.board.pin")}</button>
            <button type="button" onClick={() => setHistory(!history)} aria-expanded={history}>{t("office.board.history")}</button>
            <button type="button" class="danger" onClick={guarded(async () => {
              await api.del(base);
              reload();
            })}>{t("office.delete")}</button>
          </div>
          {history && <History gid={gid} note={note} />}
        </>
      )}
    </article>
  );
}

function Notes({ gid }: { gid: string }) {
  const notes = useLive(() => api.get<{ notes: Note[] }>(path("/api/groups", gid, "notes")).then((a) => a.notes || []), [gid]);
  useBoardNotes(gid, ["note", "archive"], notes.reload);
  const [d, setD] = useState({ title: "", content: "" });
  return (
    <section aria-labelledby="notes-title" class="board-notes">
      <h2 id="notes-title">{t("office.board.notes")}</h2>
      <Show loaded={notes} retry={notes.reload} empty={t("office.board.no_notes")} isEmpty={(l) => l.length === 0}>
        {(list) => list.map((n) => <NoteCard key={n.id + n.updated_at} gid={gid} note={n} reload={notes.reload} />)}
      </Show>
      <form id="note-form" class="card" onSubmit={guarded(async (ev: Event) => {
        ev.preventDefault();
        await api.post(path("/api/groups", gid, "notes"), d);
        setD({ title: "", content: "" });
        notes.reload();
      })}>
        <h3>{t("office.board.new_note")}</h3>
        <Text label={t("office.board.title")} value={d.title} onInput={(v) => setD({ ...d, title: v })} name="title" />
        <Text label={t("office.board.content")} value={d.content} onInput={(v) => setD({ ...d, content: v })} name="content" area />
        <button type="submit" class="primary">{t("office.board.add_note")}</button>
      </form>
      <h2>{t("office.board.archive")}</h2>
      <Show loaded={notes} retry={notes.reload}>
        {(list) => {
          const index = list.find((n) => n.title === ARCHIVE_NOTE);
          return index ? <pre class="archive-index" dir="auto">{index.content}</pre> : <p class="state-empty muted">{t("office.board.no_archive")}</p>;
        }}
      </Show>
    </section>
  );
}

interface Today {
  date: string;
  digest: string;
  tasks: Task[];
  events: OfficeEvent[];
}

function TodayView() {
  const today = useLive(() => api.get<Today>("/api/office/today"), []);
  useBoardNotes(null, ["task", "event"], today.reload);
  return (
    <Show loaded={today} retry={today.reload}>
      {(d) => (
        <section aria-labelledby="today-title" class="today">
          <h2 id="today-title">{t("office.board.today", { date: isolate(formatDate(d.date)) })}</h2>
          <pre class="digest card" dir="auto">{noteText(d.digest)}</pre>
          <div class="board-cols">
            <div>
              <h3>{t("office.board.tasks")}</h3>
              {d.tasks.length === 0 && <p class="state-empty muted">{t("office.board.no_tasks")}</p>}
              {d.tasks.map((task) => <TaskCard key={task.group_id + task.id} task={task} />)}
            </div>
            <div>
              <h3>{t("office.board.events")}</h3>
              {d.events.length === 0 && <p class="state-empty muted">{t("office.board.no_events")}</p>}
              {d.events.map((e) => (
                <article class="card event-card" key={e.group_id + e.id}>
                  <strong dir="auto">{e.title}</strong> <When at={e.start} /> <span class="muted" dir="auto">{e.group}</span>
                </article>
              ))}
            </div>
          </div>
        </section>
      )}
    </Show>
  );
}

// A room's columns are read at once, beside the list of rooms (which only
// fills the room picker and says whether the room exists).
export function BoardView({ params }: RouteProps) {
  const gid = params.gid || "";
  const rooms = useLive(listRooms, [epoch.value]);
  const list = rooms.data;
  const room = list?.find((r) => r.id === gid);
  return (
    <Page title={t("office.board.nav")} id="board">
      {rooms.state === "error" ? <ErrorState error={rooms.error} retry={rooms.reload} /> : (
        <label class="field">
          <span>{t("office.board.room")}</span>
          <select id="board-room" value={gid} onChange={(e) => {
            const v = (e.target as HTMLSelectElement).value;
            go(v ? "/office/board/" + encodeURIComponent(v) : "/office/board");
          }}>
            <option value="">{t("office.board.all_rooms")}</option>
            {(list || []).map((r) => <option key={r.id} value={r.id}>{r.title}</option>)}
          </select>
        </label>
      )}
      {!gid ? <TodayView /> : list && !room ? (
        <p class="state-error" role="alert">{t("office.board.no_room")}</p>
      ) : (
        <div class="board-cols">
          <Tasks gid={gid} room={room} />
          <Events gid={gid} />
          <Notes gid={gid} />
        </div>
      )}
    </Page>
  );
}
