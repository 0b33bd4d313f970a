// The team rooms of the current company and the room editor. A room's PUT
// replaces the whole record, so the editor always sends the room it read
// with its changes (see roomBody).
import { CronField } from "./CronField";
import { DateField } from "../shell/DateField";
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
import { Check, Page, Text, readWorkspaces, type Workspace } from "./common";
import { fieldText, recordFields, setField } from "./record_fields";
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

// What the pickers of a room's records offer: the company's workspaces,
// channels, watched inputs and staff, and the workflows of each workspace
// (read when a picker asks for them).
interface Choices {
  workspaces: Workspace[];
  channels: { id: string; title: string }[];
  inputs: { id: string; title: string }[];
  staff: string[];
  roomWorkspace: string;
}

function useChoices(staff: string[], roomWorkspace: string): Choices {
  const ws = useLive(readWorkspaces, [epoch.value]);
  const channels = useLive(() => api.get<{ channels: { id: string; title: string }[] }>("/api/workspaces/default/channels").then((a) => a.channels || []), [epoch.value]);
  const inputs = useLive(() => api.get<{ inputs: { id: string; title: string }[] }>("/api/fs-inputs").then((a) => a.inputs || []), [epoch.value]);
  return {
    workspaces: ws.state === "live" ? ws.data : [],
    channels: channels.state === "live" ? channels.data : [],
    inputs: inputs.state === "live" ? inputs.data : [],
    staff,
    roomWorkspace,
  };
}

function Pick({ label, value, options, onChange, name }: {
  label: string; value: string; options: { id: string; label: string }[]; onChange: (v: string) => void; name: string;
}) {
  return (
    <label class="field">
      <span>{label}</span>
      <select name={name} value={value} onChange={(e) => onChange((e.target as HTMLSelectElement).value)}>
        <option value="">{t("office.none")}</option>
        {value && !options.some((o) => o.id === value) && <option value={value}>{t("office.rooms.gone", { id: value })}</option>}
        {options.map((o) => <option key={o.id} value={o.id}>{o.label}</option>)}
      </select>
    </label>
  );
}

function WorkflowPick({ workspace, value, onChange, name }: { workspace: string; value: string; onChange: (v: string) => void; name: string }) {
  const flows = useLive(() => (workspace
    ? api.get<{ workflows: { workflow: { id: string; name?: string } }[] }>(path("/api/workspaces", workspace, "workflows")).then((a) => a.workflows || [])
    : Promise.resolve([])), [workspace, epoch.value]);
  const options = flows.state === "live" ? flows.data.map((w) => ({ id: w.workflow.id, label: w.workflow.name || w.workflow.id })) : [];
  return <Pick label={t("office.rooms.field.workflow_id")} value={value} options={options} onChange={onChange} name={name} />;
}

function RecordFields({ what, x, choices, onChange }: { what: "trigger" | "interaction"; x: Trigger; choices: Choices; onChange: (config: unknown) => void }) {
  return (
    <div class="record-fields grid2">
      {recordFields(what, x.kind).map((f) => {
        const label = t("office.rooms.field." + f.key);
        const name = x.id + "-" + f.key;
        const value = fieldText(x.config, f.key);
        const put = (v: string | boolean) => onChange(setField(x.config, f, v));
        switch (f.type) {
          case "check":
            return <Check key={f.key} label={label} checked={value === "true"} onChange={put} name={name} />;
          case "priority":
            return <Pick key={f.key} label={label} value={value} name={name} onChange={put}
              options={["normal", "urgent"].map((p) => ({ id: p, label: t("office.rooms.priority." + p) }))} />;
          case "workspace":
            return <Pick key={f.key} label={label} value={value} name={name} onChange={put}
              options={choices.workspaces.map((w) => ({ id: w.id, label: w.name || w.id }))} />;
          case "channel":
            return <Pick key={f.key} label={label} value={value} name={name} onChange={put}
              options={choices.channels.map((c) => ({ id: c.id, label: c.title || c.id }))} />;
          case "input":
            return <Pick key={f.key} label={label} value={value} name={name} onChange={put}
              options={choices.inputs.map((c) => ({ id: c.id, label: c.title || c.id }))} />;
          case "staff":
            return <Pick key={f.key} label={label} value={value} name={name} onChange={put}
              options={choices.staff.map((n) => ({ id: n, label: n }))} />;
          case "workflow":
            return <WorkflowPick key={f.key} workspace={fieldText(x.config, "workspace") || choices.roomWorkspace} value={value} onChange={put} name={name} />;
          case "datetime":
            // A moment by the calendar; one written with `${name}` places
            // stays the text it is.
            if (!value.includes("${"))
              return (
                <label class="field" key={f.key}>
                  <span>{label}</span>
                  <DateField withTime name={name} value={value} onValue={put} />
                </label>
              );
          // falls through
          default:
            if (f.key === "cron") return <CronField key={f.key} label={label} value={value} onInput={put} name={name} />;
            return (
              <label class="field" key={f.key}>
                <span>{label}</span>
                {f.type === "area"
                  ? <textarea name={name} dir="auto" rows={2} value={value} onInput={(e) => put((e.target as HTMLTextAreaElement).value)} />
                  : <input name={name} dir={f.key === "cron" || f.type === "number" ? "ltr" : "auto"} type={f.type === "number" ? "number" : "text"} value={value}
                      onInput={(e) => put((e.target as HTMLInputElement).value)} />}
              </label>
            );
        }
      })}
    </div>
  );
}

// The settings as JSON, for keys the fields do not show.
function RecordJson({ what, x, onChange, onBad }: { what: "trigger" | "interaction"; x: Trigger; onChange: (config: unknown) => void; onBad: (error: string) => void }) {
  const [text, setText] = useState<string | null>(null);
  const shown = x.config === null || x.config === undefined ? "" : JSON.stringify(x.config, null, 2);
  return (
    <details class="advanced" open={!recordFields(what, x.kind).length && !!shown}>
      <summary>{t("office.rooms.config_advanced")}</summary>
      <label class="field">
        <span>{t("office.rooms.config")}</span>
        <textarea dir="ltr" class="mono" rows={4} value={text ?? shown}
          onInput={(e) => {
            const typed = (e.target as HTMLTextAreaElement).value;
            setText(typed);
            try {
              onChange(typed.trim() ? JSON.parse(typed) : null);
              onBad("");
            } catch (err) {
              onBad((err as Error).message);
            }
          }}
          onBlur={() => setText(null)} />
      </label>
    </details>
  );
}

function RecordList({ legend, what, kinds, list, onChange, cls, choices }: {
  legend: string; what: "trigger" | "interaction"; kinds: string[]; list: Trigger[]; onChange: (l: Trigger[]) => void; cls: string; choices: Choices;
}) {
  const [bad, setBad] = useState<Record<number, string>>({});
  const set = (i: number, change: Partial<Trigger>) => onChange(list.map((x, j) => (j === i ? { ...x, ...change } : x)));
  return (
    <fieldset class={cls}>
      <legend>{legend}</legend>
      {list.map((x, i) => (
        <div class="record card" key={x.id} data-id={x.id}>
          <div class="row">
            <span class="muted" dir="ltr">{x.id}</span>
            <select aria-label={t("office.rooms.kind")} name={x.id + "-kind"} value={x.kind} onChange={(e) => onChange(list.map((y, j) => (j === i ? changeKind(what, y, (e.target as HTMLSelectElement).value) : y)))}>
              {!kinds.includes(x.kind) && <option value={x.kind}>{x.kind}</option>}
              {kinds.map((k) => <option key={k} value={k}>{t("office.rooms.kind." + what + "." + k)}</option>)}
            </select>
            <input aria-label={t("office.rooms.label")} placeholder={t("office.rooms.label")} dir="auto" value={x.label}
              onInput={(e) => set(i, { label: (e.target as HTMLInputElement).value })} />
            <Check label={t("office.enabled")} checked={x.enabled} onChange={(v) => set(i, { enabled: v })} />
            <button type="button" class="icon" aria-label={t("office.remove")} onClick={() => onChange(list.filter((_, j) => j !== i))}>×</button>
          </div>
          <RecordFields what={what} x={x} choices={choices} onChange={(config) => set(i, { config })} />
          <RecordJson what={what} x={x} onChange={(config) => set(i, { config })} onBad={(error) => setBad({ ...bad, [i]: error })} />
          {bad[i] && <p class="state-error" dir="ltr">{bad[i]}</p>}
        </div>
      ))}
      <button type="button" class={"add-" + what} onClick={() => onChange([...list, { id: freshId(kinds[0], list), kind: kinds[0], label: "", config: configTemplate(what, kinds[0]), enabled: true }])}>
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
  // While the Secretary's auto-join is on the manager adds it to every room
  // it saves: its box is shown ticked and cannot be unticked here.
  const secretary = useLive(() => api.get<{ auto_join_groups?: boolean }>("/api/secretary/status").catch(() => ({})), [epoch.value]);
  const autoJoin = secretary.state === "live" && (secretary.data as { auto_join_groups?: boolean }).auto_join_groups === true;
  const names = staff.state === "live" ? staff.data.map((s) => s.name) : [];
  const all = [...new Set([...names, ...r.members, ...(autoJoin ? ["secretary"] : [])])];
  const choices = useChoices(names, r.workspace);
  return (
    <form class="room-form" onSubmit={guarded(async (ev: Event) => {
      ev.preventDefault();
      // A settings box that is not JSON would be saved as its last good text.
      if ((ev.target as HTMLFormElement).querySelector(".record .state-error")) throw new Error(t("office.rooms.fix_json"));
      // A room is known by its title everywhere (the board, the designer,
      // its members' chats): one without a title is not made.
      if (!r.title.trim()) {
        (ev.target as HTMLFormElement).querySelector<HTMLInputElement>("input[name=title]")?.focus();
        throw new Error(t("office.rooms.title_needed"));
      }
      const body = roomBody(r);
      const answer = isNew
        ? await api.post<{ group: Room }>("/api/groups", r.id.trim() ? { id: r.id.trim(), ...body } : body)
        : await api.put<{ group: Room }>(path("/api/groups", initial.id), body);
      showAlert("");
      go("/office/rooms/" + encodeURIComponent(answer.group.id));
    })}>
      <div class="grid2">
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
      {/* The manager gives a new room its id; one of the user's own is optional. */}
      {isNew && (
        <details class="edit-id">
          <summary>{t("shell.fields.edit_id")}</summary>
          <Text label={t("office.rooms.id")} value={r.id} onInput={(v) => set({ id: v })} name="id" dir="ltr" />
        </details>
      )}
      <Text label={t("office.rooms.purpose")} value={r.proposition} onInput={(v) => set({ proposition: v })} area name="proposition" />
      <fieldset class="members">
        <legend>{t("office.rooms.members")}</legend>
        {all.length === 0 && <p class="muted">{t("office.rooms.no_staff")}</p>}
        {all.map((name) => {
          const held = autoJoin && name === "secretary";
          const on = held || r.members.includes(name);
          return (
            <div class="member row" key={name} data-name={name}>
              {held ? (
                <label class="check">
                  <input type="checkbox" name={"member-" + name} checked disabled aria-describedby="secretary-auto-join" /> {name}
                </label>
              ) : (
                <Check label={name} checked={on} name={"member-" + name} onChange={(v) =>
                  set({ members: v ? [...r.members, name] : r.members.filter((m) => m !== name) })} />
              )}
              <label>
                {t("office.rooms.priority")}{" "}
                <input type="number" step={1} dir="ltr" class="priority" name={"priority-" + name} disabled={!on} value={r.member_priorities[name] ?? 0}
                  onInput={(e) => set({ member_priorities: { ...r.member_priorities, [name]: Math.trunc(Number((e.target as HTMLInputElement).value) || 0) } })} />
              </label>
            </div>
          );
        })}
        {autoJoin && (
          <p class="muted small" id="secretary-auto-join">
            {t("office.rooms.secretary_auto_join")} <a href="#/settings/secretary">{t("office.rooms.secretary_settings")}</a>
          </p>
        )}
        <p class="muted small">{t("office.rooms.priority_note")}</p>
      </fieldset>
      <RecordList legend={t("office.rooms.triggers")} what="trigger" kinds={TRIGGER_KINDS} list={r.triggers} onChange={(l) => set({ triggers: l })} cls="triggers" choices={choices} />
      <RecordList legend={t("office.rooms.interactions")} what="interaction" kinds={INTERACTION_KINDS} list={r.interactions} onChange={(l) => set({ interactions: l })} cls="interactions" choices={choices} />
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
