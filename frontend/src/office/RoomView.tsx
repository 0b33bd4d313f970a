// One team room, live: its message log (on the room's own stream), whose
// turn it is and the order the members take, posting as the user, clearing,
// firing a trigger with inputs, running an interaction with arguments,
// compacting the members' desk sessions, and links to those desks (shown by
// the chat). After any reconnect the log, the room and the turn are read
// again, as nothing is replayed.
import { noteText } from "./notes";
import { useEffect, useRef, useState } from "preact/hooks";
import { api, path } from "../api/client";
import { markdown } from "../chat/markdown";
import { readerStamps } from "../i18n/stamps";
import { noteMarks } from "../shell/icons";
import { Rows } from "../chat/rows";
import { lang, lookup, t } from "../i18n";
import { guarded, showAlert } from "../shell/alert";
import { PairRows } from "../shell/fields";
import type { RouteProps } from "../shell/registry";
import { Show } from "../shell/states";
import { globalStream, roomStream } from "../streams/hub";
import { useEvents, useLive } from "../streams/hooks";
import { Check, Page } from "./common";
import { addMessage, applyTurnEvent, mergeMessages, type Room, type RoomMessage, type TurnState, type Trigger } from "./logic";
import { formatTime, readStamp } from "../i18n/format";
import { Num } from "../i18n/Stamp";

interface Loaded {
  room: Room;
  messages: RoomMessage[];
  turn: TurnState;
}

async function readRoom(gid: string): Promise<Loaded> {
  const base = path("/api/groups", gid);
  const [room, messages, turn] = await Promise.all([
    api.get<{ group: Room }>(base),
    api.get<{ messages: RoomMessage[] }>(base + "/messages"),
    api.get<TurnState>(base + "/turn"),
  ]);
  return { room: room.group, messages: messages.messages || [], turn: { locked: turn.locked, holder: turn.holder, order: turn.order || [] } };
}

function timeOf(iso: string): string {
  return readStamp(iso) ? formatTime(iso, { seconds: true }) : "";
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, cls: string, text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// One message's row. Rows are built only when they come into view (the
// log draws a window over its messages), so a long log costs no more to
// open than a short one.
export function messageRow(m: RoomMessage): HTMLElement {
  const office = m.meta && typeof m.meta === "object" ? m.meta.office : undefined;
  const li = el("li", "room-msg role-" + m.role + (office ? " office-" + office : ""));
  li.dataset.id = m.id;
  li.dataset.author = m.author;
  const head = el("div", "msg-head");
  const who = el("strong", "", m.role === "staff" ? m.author : t("office.room.role." + m.role));
  who.dir = "auto";
  head.append(who);
  if (m.role !== "staff" && m.author && m.author !== m.role) {
    const by = el("span", "muted", " " + m.author);
    by.dir = "auto";
    head.append(by);
  }
  const when = el("time", "muted", " " + timeOf(m.created_at));
  when.dateTime = m.created_at;
  head.append(when);
  const body = el("div", "md");
  body.dir = "auto";
  body.innerHTML = markdown(m.role !== "staff" && m.role !== "admin" ? noteText(m.content) : m.content);
  // The manager's own notes name moments as stamps: shown for the reader.
  if (m.role !== "staff" && m.role !== "admin") {
    readerStamps(body);
    noteMarks(body);
  }
  li.append(head, body);
  return li;
}

// The log: a window over the messages, kept at the newest while the view
// is there; what is added at the end is appended, anything else draws the
// log anew.
function RoomLog({ messages }: { messages: RoomMessage[] }) {
  const list = useRef<HTMLOListElement>(null);
  const rows = useRef<Rows | null>(null);
  const byId = useRef(new Map<string, RoomMessage>());
  const drawn = useRef<RoomMessage[]>([]);
  useEffect(() => {
    const r = new Rows(list.current!, (id) => messageRow(byId.current.get(id)!), 0);
    rows.current = r;
    return () => {
      r.stop();
      rows.current = null;
      drawn.current = [];
    };
  }, []);
  // Rows are built in the language of the moment: a switch builds them anew.
  const language = lang.value;
  const builtIn = useRef(language);
  useEffect(() => {
    const r = rows.current;
    if (!r) return;
    const before = builtIn.current === language ? drawn.current : [];
    builtIn.current = language;
    // A few messages added at the end (each append draws again); anything
    // else, such as the first read, draws the log anew.
    const appended = before.length > 0 && messages.length - before.length <= 20 &&
      before.length <= messages.length && before.every((m, i) => messages[i] === m);
    if (appended) {
      for (const m of messages.slice(before.length)) {
        byId.current.set(m.id, m);
        r.append(m.id);
      }
    } else {
      byId.current = new Map(messages.map((m) => [m.id, m]));
      r.reset(messages.map((m) => m.id));
    }
    drawn.current = messages;
  }, [messages, language]);
  // Focusable, so that a keyboard can scroll it.
  return <ol ref={list} class="room-log" tabIndex={0} aria-label={t("office.room.log")} aria-live="polite" />;
}

function TurnStrip({ turn }: { turn: TurnState }) {
  return (
    <section class="turn-strip" aria-labelledby="turn-title" aria-live="polite">
      <h2 id="turn-title" class="sr-only">{t("office.room.turns")}</h2>
      <p class="turn-now" dir="auto">
        {turn.holder ? t("office.room.speaking", { name: turn.holder }) : t("office.room.idle")}
      </p>
      <ol class="turn-order">
        {turn.order.map((e) => (
          <li key={e.name} class={e.holding ? "holding" : ""} data-name={e.name} data-priority={e.priority}>
            <span dir="auto">{e.name}</span> <span class="muted">(<Num value={e.priority} />)</span>
          </li>
        ))}
      </ol>
    </section>
  );
}

// The names a trigger's or an interaction's texts fill in ("${name}"): the
// rows of values offered when it is fired or run.
export function placeholders(config: unknown): string[] {
  const names = new Set<string>();
  for (const m of JSON.stringify(config ?? {}).matchAll(/\$\{([A-Za-z_][\w.]*)\}/g)) names.add(m[1]);
  return [...names];
}

// The values given: rows without a name or without a value are left out.
const filled = (pairs: [string, string][]) =>
  Object.fromEntries(pairs.filter(([k, v]) => k.trim() && v !== "").map(([k, v]) => [k.trim(), v]));

function FireForm({ gid, trig }: { gid: string; trig: Trigger }) {
  const names = placeholders(trig.config);
  const blank = (): [string, string][] => names.map((n) => [n, ""]);
  const [input, setInput] = useState(blank);
  return (
    <form class="fire" data-id={trig.id} onSubmit={guarded(async (ev: Event) => {
      ev.preventDefault();
      await api.post(path("/api/groups", gid, "triggers", trig.id, "fire"), { input: filled(input) });
      setInput(blank());
      showAlert("");
    })}>
      <div class="row">
        <span dir="auto">{trig.label || trig.id}</span> <span class="muted">{lookup("office.rooms.kind.trigger." + trig.kind) ?? trig.kind}</span>
        <button type="submit" disabled={!trig.enabled}>{t("office.room.fire")}</button>
      </div>
      <PairRows label={t("office.room.inputs")} name="inputs" pairs={input} onChange={setInput}
        keyLabel={t("office.room.value_name")} valueLabel={t("office.room.value")} keys={names.map((n) => ({ value: n }))} keyDir="ltr" />
    </form>
  );
}

function RunForm({ gid, act }: { gid: string; act: Trigger }) {
  const names = placeholders(act.config);
  const [args, setArgs] = useState<[string, string][]>(() => names.map((n) => [n, ""]));
  const [result, setResult] = useState<string | null>(null);
  return (
    <form class="run" data-id={act.id} onSubmit={guarded(async (ev: Event) => {
      ev.preventDefault();
      const answer = await api.post<{ result: unknown }>(path("/api/groups", gid, "interactions", act.id, "run"), { args: filled(args) });
      setResult(typeof answer.result === "string" ? answer.result : JSON.stringify(answer.result, null, 2));
      showAlert("");
    })}>
      <div class="row">
        <span dir="auto">{act.label || act.id}</span> <span class="muted">{lookup("office.rooms.kind.interaction." + act.kind) ?? act.kind}</span>
        <button type="submit" disabled={!act.enabled}>{t("office.room.run")}</button>
      </div>
      <PairRows label={t("office.room.args")} name="args" pairs={args} onChange={setArgs}
        keyLabel={t("office.room.value_name")} valueLabel={t("office.room.value")} keys={names.map((n) => ({ value: n }))} keyDir="ltr" />
      {result !== null && <pre class="result" dir="auto">{result}</pre>}
    </form>
  );
}

interface CompactResult {
  staff: string;
  ok: boolean;
  skipped?: boolean;
  error?: string | null;
  summary_chars?: number | null;
}

export function RoomView({ params }: RouteProps) {
  const gid = params.gid;
  const stream = roomStream(gid);
  const live = useLive(() => readRoom(gid), [gid], [globalStream(), stream]);
  const [text, setText] = useState("");
  const [compacted, setCompacted] = useState<CompactResult[] | null>(null);
  // Events can come faster than the page draws: each one changes the
  // newest state, not the one last drawn.
  const latest = useRef<Loaded | null>(null);
  if (live.state === "live") latest.current = live.data;
  const update = (fn: (d: Loaded) => Loaded) => {
    if (!latest.current) return;
    latest.current = fn(latest.current);
    live.set(latest.current);
  };
  useEvents(stream, ["group.message.new"], (m) => update((d) => ({ ...d, messages: addMessage(d.messages, m) })));
  useEvents(stream, ["group.turn.started", "group.turn.completed", "group.messages.cleared"], (data, type) =>
    update((d) => ({ ...d, turn: applyTurnEvent(d.turn, type, data), messages: type === "group.messages.cleared" ? [] : d.messages })));
  useEvents(globalStream(), ["group.updated"], (data) => {
    if (data?.group?.id === gid) update((d) => ({ ...d, room: data.group }));
  });
  // The log is read at once, not after the room's stream connects. When
  // the stream was not connected yet, what was posted between that read and
  // the connection is fetched once both are there (later reconnects read
  // everything again).
  const seen = useRef("");
  const missed = useRef(false);
  if (seen.current !== gid) {
    seen.current = gid;
    missed.current = stream.state.value !== "live";
  }
  const streamLive = stream.state.value === "live";
  const ready = live.state === "live";
  useEffect(() => {
    if (!missed.current || !streamLive || !ready) return;
    missed.current = false;
    api.get<{ messages: RoomMessage[] }>(path("/api/groups", gid, "messages"))
      .then((a) => update((d) => ({ ...d, messages: mergeMessages(d.messages, a.messages || []) })), () => {});
  }, [gid, streamLive, ready]);
  const base = path("/api/groups", gid);
  return (
    <Page title={live.state === "live" ? live.data.room.title : t("office.room.title")} id="room">
      <Show loaded={live} retry={live.reload}>
        {({ room, messages, turn }) => {
          return (
            <div class="room-layout">
              <div class="room-main">
                {room.proposition && <p class="muted" dir="auto">{room.proposition}</p>}
                <TurnStrip turn={turn} />
                {messages.length === 0 ? <p class="state-empty muted">{t("office.room.empty")}</p> : <RoomLog messages={messages} />}
                <form id="room-post" class="composer" onSubmit={guarded(async (ev: Event) => {
                  ev.preventDefault();
                  const answer = await api.post<{ message: RoomMessage }>(base + "/messages", { content: text });
                  setText("");
                  showAlert("");
                  update((d) => ({ ...d, messages: addMessage(d.messages, answer.message) }));
                })}>
                  <textarea id="room-input" aria-label={t("office.room.write")} dir="auto" value={text}
                    placeholder={room.enabled ? t("office.room.write") : t("office.room.disabled")}
                    onInput={(e) => setText((e.target as HTMLTextAreaElement).value)}
                    onKeyDown={(e) => {
                      if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
                        e.preventDefault();
                        (e.currentTarget.form as HTMLFormElement).requestSubmit();
                      }
                    }} />
                  <div class="composer-bar">
                    <span class="muted">{turn.locked ? t("office.room.busy") : ""}</span>
                    <button type="submit" class="primary">{t("office.room.post")}</button>
                  </div>
                </form>
              </div>
              <aside class="room-side" aria-label={t("office.room.tools")}>
                <div class="row">
                  <a class="button" href={"#/office/rooms/" + encodeURIComponent(gid) + "/edit"}>{t("office.rooms.edit")}</a>
                  <a class="button" href={"#/office/board/" + encodeURIComponent(gid)}>{t("office.board.nav")}</a>
                </div>
                <Check label={t("office.enabled")} checked={room.enabled} name="room-enabled" onChange={guarded(async (v: boolean) => {
                  const a = await api.patch<{ group: Room }>(base + "/enabled", { enabled: v });
                  update((d) => ({ ...d, room: a.group }));
                })} />
                <Check label={t("office.rooms.auto_output")} checked={room.auto_output} name="room-auto-output" onChange={guarded(async (v: boolean) => {
                  const a = await api.patch<{ group: Room }>(base + "/auto-output", { auto_output: v });
                  update((d) => ({ ...d, room: a.group }));
                })} />
                <div class="row">
                  <button type="button" id="room-compact" onClick={guarded(async () => {
                    const a = await api.post<{ results: CompactResult[] }>(base + "/compact");
                    setCompacted(a.results || []);
                    showAlert("");
                  })}>{t("office.room.compact")}</button>
                  <button type="button" id="room-clear" class="danger" onClick={guarded(async () => {
                    if (!confirm(t("office.room.clear_confirm"))) return;
                    await api.del(base + "/messages");
                    showAlert("");
                    update((d) => ({ ...d, messages: [] }));
                  })}>{t("office.room.clear")}</button>
                </div>
                {compacted && (
                  <ul class="compacted">
                    {compacted.length === 0 && <li class="muted">{t("office.room.compact_none")}</li>}
                    {compacted.map((c) => (
                      <li key={c.staff} dir="auto">
                        {c.staff}: {c.ok ? t("office.room.compact_ok", { chars: c.summary_chars ?? 0 }) : c.skipped ? t("office.room.compact_skipped") : c.error}
                      </li>
                    ))}
                  </ul>
                )}
                <h2>{t("office.room.desks")}</h2>
                <ul class="desks">
                  {room.members.map((m) => (
                    <li key={m}><a href={"#/s/" + encodeURIComponent("group:" + gid + ":" + m)} dir="auto">{m}</a></li>
                  ))}
                </ul>
                {room.triggers.length > 0 && <h2>{t("office.rooms.triggers")}</h2>}
                {room.triggers.map((tr) => <FireForm key={tr.id} gid={gid} trig={tr} />)}
                {room.interactions.length > 0 && <h2>{t("office.rooms.interactions")}</h2>}
                {room.interactions.map((a) => <RunForm key={a.id} gid={gid} act={a} />)}
              </aside>
            </div>
          );
        }}
      </Show>
    </Page>
  );
}
