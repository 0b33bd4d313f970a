// The team rooms of the current company and the room editor. A room's PUT
// replaces the whole record, so the editor always sends the room it read
// with its changes (see roomBody).
import { useState } from "preact/hooks";
import { api, path } from "../api/client";
import { t } from "../i18n";
import { guarded, showAlert } from "../shell/alert";
import { epoch } from "../shell/platform";
import type { RouteProps } from "../shell/registry";
import { go } from "../shell/router";
import { Show } from "../shell/states";
import { globalStream } from "../streams/hub";
import { useEvents, useLive } from "../streams/hooks";
import { Check, Page, Text, readWorkspaces } from "./common";
import { INTERACTION_KINDS, TRIGGER_KINDS, changeKind, configTemplate, freshId, roomBody, type Room, type Staff, type Trigger } from "./logic";

export const listRooms = () => api.get<{ groups: Room[] }>("/api/groups").then((a) => a.groups || []);

export function RoomsList() {
  const rooms = useLive(listRooms, [epoch.value]);
  useEvents(globalStream(), ["group.updated"], () => rooms.reload());
  return (
    <Page title={t("office.rooms.title")} id="rooms">
      <a class="button primary" id="new-room" href="#/office/rooms-new">{t("office.rooms.create")}</a>
      <Show loaded={rooms} retry={rooms.reload} empty={t("office.rooms.empty")} isEmpty={(l) => l.length === 0}>
        {(list) => (
          <ul class="rooms">
            {list.map((r) => (
              <li key={r.id} data-id={r.id} class="card room-row">
                <a href={"#/office/rooms/" + encodeURIComponent(r.id)} dir="auto" class="room-title">{r.title}</a>
                <span class="muted" dir="auto"> {r.members.join(", ")}</span>
                <div class="row">
                  <Check label={t("office.enabled")} checked={r.enabled} onChange={guarded(async (v: boolean) => {
                    await api.patch(path("/api/groups", r.id) + "/enabled", { enabled: v });
                    rooms.reload();
                  })} />
                  <a class="button" href={"#/office/rooms/" + encodeURIComponent(r.id) + "/edit"}>{t("office.rooms.edit")}</a>
                  <button type="button" class="danger" onClick={guarded(async () => {
                    if (!confirm(t("office.rooms.delete_confirm", { name: r.title }))) return;
                    await api.del(path("/api/groups", r.id));
                    rooms.reload();
                  })}>{t("office.delete")}</button>
                </div>
              </li>
            ))}
          </ul>
        )}
      </Show>
    </Page>
  );
}

function RecordList({ legend, what, kinds, list, onChange, cls }: {
  legend: string; what: "trigger" | "interaction"; kinds: string[]; list: Trigger[]; onChange: (l: Trigger[]) => void; cls: string;
}) {
  const [bad, setBad] = useState<Record<number, string>>({});
  const set = (i: number, change: Partial<Trigger>) => onChange(list.map((x, j) => (j === i ? { ...x, ...change } : x)));
  return (
    <fieldset class={cls}>
      <legend>{legend}</legend>
      {list.map((x, i) => (
        <div class="record card" key={x.id}>
          <div class="row">
            <span class="muted" dir="ltr">{x.id}</span>
            <select aria-label={t("office.rooms.kind")} value={x.kind} onChange={(e) => onChange(list.map((y, j) => (j === i ? changeKind(what, y, (e.target as HTMLSelectElement).value) : y)))}>
              {!kinds.includes(x.kind) && <option value={x.kind}>{x.kind}</option>}
              {kinds.map((k) => <option key={k} value={k}>{k}</option>)}
            </select>
            <input aria-label={t("office.rooms.label")} placeholder={t("office.rooms.label")} dir="auto" value={x.label}
              onInput={(e) => set(i, { label: (e.target as HTMLInputElement).value })} />
            <Check label={t("office.enabled")} checked={x.enabled} onChange={(v) => set(i, { enabled: v })} />
            <button type="button" class="icon" aria-label={t("office.remove")} onClick={() => onChange(list.filter((_, j) => j !== i))}>×</button>
          </div>
          <label class="field">
            <span>{t("office.rooms.config")}</span>
            <textarea key={x.kind} dir="ltr" class="mono" rows={4} defaultValue={x.config === null || x.config === undefined ? "" : JSON.stringify(x.config, null, 2)}
              onInput={(e) => {
                const text = (e.target as HTMLTextAreaElement).value;
                try {
                  set(i, { config: text.trim() ? JSON.parse(text) : null });
                  setBad({ ...bad, [i]: "" });
                } catch (err) {
                  setBad({ ...bad, [i]: (err as Error).message });
                }
              }} />
          </label>
          {bad[i] && <p class="state-error" dir="ltr">{bad[i]}</p>}
        </div>
      ))}
      <button type="button" onClick={() => onChange([...list, { id: freshId(kinds[0], list), kind: kinds[0], label: "", config: configTemplate(what, kinds[0]), enabled: true }])}>
        {t("office.rooms.add")}
      </button>
    </fieldset>
  );
}

const blankRoom: Room = {
  id: "", title: "", company_id: "", proposition: "", workspace: "", members: [], member_priorities: {},
  triggers: [], interactions: [], auto_output: false, enabled: true, created_at: "", updated_at: "",
};

function RoomForm({ initial, isNew }: { initial: Room; isNew: boolean }) {
  const [r, setR] = useState<Room>(initial);
  const staff = useLive(() => api.get<{ staff: Staff[] }>("/api/staff").then((a) => a.staff || []), [epoch.value]);
  const ws = useLive(readWorkspaces, [epoch.value]);
  const set = (change: Partial<Room>) => setR({ ...r, ...change });
  const names = staff.state === "live" ? staff.data.map((s) => s.name) : [];
  const all = [...new Set([...names, ...r.members])];
  return (
    <form class="room-form" onSubmit={guarded(async (ev: Event) => {
      ev.preventDefault();
      // A settings box that is not JSON would be saved as its last good text.
      if ((ev.target as HTMLFormElement).querySelector(".record .state-error")) throw new Error(t("office.rooms.fix_json"));
      const body = roomBody(r);
      const answer = isNew
        ? await api.post<{ group: Room }>("/api/groups", r.id.trim() ? { id: r.id.trim(), ...body } : body)
        : await api.put<{ group: Room }>(path("/api/groups", initial.id), body);
      showAlert("");
      go("/office/rooms/" + encodeURIComponent(answer.group.id));
    })}>
      <div class="grid2">
        {isNew && <Text label={t("office.rooms.id")} value={r.id} onInput={(v) => set({ id: v })} name="id" dir="ltr" />}
        <Text label={t("office.rooms.title_field")} value={r.title} onInput={(v) => set({ title: v })} name="title" />
        <label class="field">
          <span>{t("office.rooms.workspace")}</span>
          <select name="workspace" value={r.workspace} onChange={(e) => set({ workspace: (e.target as HTMLSelectElement).value })}>
            <option value="">{t("office.none")}</option>
            {ws.state === "live" && r.workspace && !ws.data.some((w) => w.id === r.workspace) && <option value={r.workspace}>{r.workspace}</option>}
            {ws.state === "live" && ws.data.map((w) => <option key={w.id} value={w.id}>{w.name || w.id}</option>)}
          </select>
        </label>
      </div>
      <Text label={t("office.rooms.purpose")} value={r.proposition} onInput={(v) => set({ proposition: v })} area name="proposition" />
      <fieldset class="members">
        <legend>{t("office.rooms.members")}</legend>
        {all.length === 0 && <p class="muted">{t("office.rooms.no_staff")}</p>}
        {all.map((name) => {
          const on = r.members.includes(name);
          return (
            <div class="member row" key={name} data-name={name}>
              <Check label={name} checked={on} name={"member-" + name} onChange={(v) =>
                set({ members: v ? [...r.members, name] : r.members.filter((m) => m !== name) })} />
              <label>
                {t("office.rooms.priority")}{" "}
                <input type="number" step={1} dir="ltr" class="priority" name={"priority-" + name} disabled={!on} value={r.member_priorities[name] ?? 0}
                  onInput={(e) => set({ member_priorities: { ...r.member_priorities, [name]: Math.trunc(Number((e.target as HTMLInputElement).value) || 0) } })} />
              </label>
            </div>
          );
        })}
        <p class="muted small">{t("office.rooms.priority_note")}</p>
      </fieldset>
      <RecordList legend={t("office.rooms.triggers")} what="trigger" kinds={TRIGGER_KINDS} list={r.triggers} onChange={(l) => set({ triggers: l })} cls="triggers" />
      <RecordList legend={t("office.rooms.interactions")} what="interaction" kinds={INTERACTION_KINDS} list={r.interactions} onChange={(l) => set({ interactions: l })} cls="interactions" />
      <Check label={t("office.rooms.auto_output")} checked={r.auto_output} onChange={(v) => set({ auto_output: v })} name="auto_output" />
      <Check label={t("office.enabled")} checked={r.enabled} onChange={(v) => set({ enabled: v })} name="enabled" />
      <button type="submit" class="primary">{isNew ? t("office.rooms.create") : t("office.save")}</button>
    </form>
  );
}

export function RoomNew() {
  return (
    <Page title={t("office.rooms.create")} id="room-edit">
      <RoomForm initial={blankRoom} isNew />
    </Page>
  );
}

export function RoomEdit({ params }: RouteProps) {
  const room = useLive(() => api.get<{ group: Room }>(path("/api/groups", params.gid)).then((a) => a.group), [params.gid]);
  return (
    <Page title={t("office.rooms.edit")} id="room-edit">
      <Show loaded={room} retry={room.reload}>{(r) => <RoomForm key={r.updated_at} initial={r} isNew={false} />}</Show>
    </Page>
  );
}
