// The staff of the current company: the list with each member's title,
// model, skills, assignments and guard, a member page with the persona and
// the brief, creating, changing, switching on and off, deleting. Nothing
// here has an event; every change reads again.
import { useEffect, useState } from "preact/hooks";
import { api, path } from "../api/client";
import { t } from "../i18n";
import { guarded, showAlert } from "../shell/alert";
import { epoch } from "../shell/platform";
import type { RouteProps } from "../shell/registry";
import { go } from "../shell/router";
import { Show } from "../shell/states";
import { useLive } from "../streams/hooks";
import { providers, loadProviders, enabledModels } from "../settings/store";
import { Check, Page, Text, readWorkspaces, type Workspace } from "./common";
import { staffBody, type Assignment, type Staff } from "./logic";
import { ListField, PairRows, type Choice } from "../shell/fields";
import { joinPersona, splitPersona } from "./persona";

const listStaff = () => api.get<{ staff: Staff[] }>("/api/staff").then((a) => a.staff || []);

// The skills installed, by name: what a member's skills are picked from.
const listSkills = () =>
  api.get<unknown>("/api/skills").then((data: any) => {
    const list: unknown[] = Array.isArray(data) ? data : Array.isArray(data?.skills) ? data.skills : [];
    return list.map((x: any) => (typeof x === "string" ? x : x?.name)).filter((n): n is string => typeof n === "string" && !!n);
  });

function ModelSelect({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  const offered = providers.value.flatMap((p) => enabledModels(p).map((m) => m.id));
  const ids = [...new Set(offered)];
  return (
    <label class="field">
      <span>{t("office.staff.model")}</span>
      <select name="model" value={value} onChange={(e) => onChange((e.target as HTMLSelectElement).value)}>
        <option value="">{t("office.staff.default_model")}</option>
        {value && !ids.includes(value) && <option value={value}>{t("office.staff.model_gone", { id: value })}</option>}
        {ids.map((id) => <option key={id} value={id}>{id}</option>)}
      </select>
    </label>
  );
}

// Until the workspaces are read (`workspaces` null) an assignment's choice
// keeps its workspace without a text: its name comes with the list, and only
// a workspace the list lacks is shown by its id.
function AssignmentsEditor({ list, onChange, workspaces: read, channels }: {
  list: Assignment[]; onChange: (l: Assignment[]) => void; workspaces: Workspace[] | null; channels: Choice[];
}) {
  const workspaces = read || [];
  const set = (i: number, change: Partial<Assignment>) => onChange(list.map((a, j) => (j === i ? { ...a, ...change } : a)));
  return (
    <fieldset class="assignments" aria-busy={read ? undefined : "true"}>
      <legend>{t("office.staff.assignments")}</legend>
      {list.map((a, i) => (
        <div class="assignment row" key={i}>
          <select aria-label={t("office.staff.workspace")} value={a.workspace} onChange={(e) => set(i, { workspace: (e.target as HTMLSelectElement).value })}>
            {!workspaces.some((w) => w.id === a.workspace) && <option value={a.workspace}>{read ? a.workspace : ""}</option>}
            {workspaces.map((w) => <option key={w.id} value={w.id}>{w.name || w.id}</option>)}
          </select>
          <input aria-label={t("office.staff.task")} placeholder={t("office.staff.task")} dir="auto" value={a.task}
            onInput={(e) => set(i, { task: (e.target as HTMLInputElement).value })} />
          <ListField label={t("office.staff.channels")} name={"channels-" + i} dir="ltr" values={a.channels} choices={channels}
            onChange={(v) => set(i, { channels: v })} />
          <Check label={t("office.enabled")} checked={a.enabled} onChange={(v) => set(i, { enabled: v })} />
          <button type="button" class="icon" aria-label={t("office.remove")} onClick={() => onChange(list.filter((_, j) => j !== i))}>×</button>
        </div>
      ))}
      <button type="button" disabled={!workspaces.length}
        onClick={() => onChange([...list, { workspace: workspaces[0]?.id || "", task: "", channels: [], enabled: true }])}>
        {t("office.staff.add_assignment")}
      </button>
    </fieldset>
  );
}

// The persona: its header's known lines (name, title, description, mode)
// as labelled fields, any other line as a row of key and value, and its
// text in a box; a file whose header is not such lines is edited as it
// stands.
const PERSONA_KEYS = ["name", "title", "description", "mode"];
const PERSONA_MODES = ["build", "plan", "debug", "auto"];

function PersonaEditor({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  const [first] = useState(() => splitPersona(value));
  const [rows, setRows] = useState<[string, string][]>(first?.header || []);
  if (!first) return <Text label={t("office.staff.persona")} value={value} onInput={onChange} area name="persona" />;
  const body = splitPersona(value)?.body ?? "";
  const put = (next: [string, string][]) => {
    setRows(next);
    onChange(joinPersona({ header: next, body }));
  };
  const get = (key: string) => rows.find(([k]) => k === key)?.[1] ?? "";
  const setKnown = (key: string, v: string) => {
    const at = rows.findIndex(([k]) => k === key);
    put(at >= 0 ? rows.map((r, i) => (i === at ? [key, v] : r)) : [...rows, [key, v]]);
  };
  const others = rows.filter(([k]) => !PERSONA_KEYS.includes(k));
  const mode = get("mode");
  return (
    <div class="persona-editor">
      <fieldset class="persona-header">
        <legend>{t("office.staff.persona_header")}</legend>
        <div class="grid2">
          <Text label={t("office.staff.persona_name")} value={get("name")} onInput={(v) => setKnown("name", v)} name="persona_name" dir="ltr" />
          <Text label={t("office.staff.persona_title")} value={get("title")} onInput={(v) => setKnown("title", v)} name="persona_title" />
          <Text label={t("office.staff.persona_description")} value={get("description")} onInput={(v) => setKnown("description", v)} name="persona_description" />
          <label class="field">
            <span>{t("office.staff.persona_mode")}</span>
            <select name="persona_mode" value={mode} onChange={(e) => setKnown("mode", (e.target as HTMLSelectElement).value)}>
              {!mode && <option value="">—</option>}
              {mode && !PERSONA_MODES.includes(mode) && <option value={mode}>{mode}</option>}
              {PERSONA_MODES.map((m) => <option key={m} value={m}>{t("office.staff.persona_mode." + m)}</option>)}
            </select>
          </label>
        </div>
        <PairRows label={t("office.staff.persona_other")} name="persona_header" pairs={others} keyDir="ltr"
          keyLabel={t("office.staff.persona_key")} valueLabel={t("office.staff.persona_value")}
          onChange={(next) => put([...rows.filter(([k]) => PERSONA_KEYS.includes(k)), ...next])} />
      </fieldset>
      <Text label={t("office.staff.persona")} value={body} onInput={(v) => onChange(joinPersona({ header: rows, body: v }))} area name="persona" />
    </div>
  );
}

interface Draft {
  staff: Staff;
  persona: string;
  brief: string;
}

function StaffForm({ initial, persona, brief, isNew, onSaved }: {
  initial: Staff; persona: string; brief: string; isNew: boolean; onSaved: (s: Staff) => void;
}) {
  const [d, setD] = useState<Draft>({ staff: initial, persona, brief });
  const ws = useLive(readWorkspaces, [epoch.value]);
  const skills = useLive(listSkills, [epoch.value]);
  // The company's channels (the workspace in the route does not narrow them).
  const channels = useLive(() => api.get<{ channels: { id: string; title?: string }[] }>("/api/workspaces/default/channels")
    .then((a) => (a.channels || []).map((c) => ({ value: c.id, label: c.title || undefined }))), [epoch.value]);
  const skillChoices: Choice[] = skills.state === "live" ? skills.data.map((n) => ({ value: n })) : [];
  // A member's folders are offered from the workspaces' folders.
  const folderChoices: Choice[] = ws.state === "live" ? ws.data.map((w) => ({ value: w.path, label: w.name })) : [];
  const set = (change: Partial<Staff>) => setD({ ...d, staff: { ...d.staff, ...change } });
  const s = d.staff;
  return (
    <form class="staff-form card" onSubmit={guarded(async (ev: Event) => {
      ev.preventDefault();
      if (isNew) {
        const made = await api.post<{ staff: Staff }>("/api/staff", {
          name: s.name, title: s.title, model: s.model, skills: s.skills, assignments: s.assignments,
          enabled: s.enabled, guard_scope: s.guard.scope, confirm_on: s.guard.confirm_on, persona: d.persona, brief: d.brief,
        });
        // Creation writes the default persona: the one typed here follows.
        if (d.persona.trim()) await api.put(path("/api/staff", made.staff.name), { name: made.staff.name, persona: d.persona });
        showAlert("");
        onSaved(made.staff);
        return;
      }
      const body = staffBody(initial, s, {
        persona: d.persona !== persona ? d.persona : undefined,
        brief: d.brief !== brief ? d.brief : undefined,
      });
      const changed = await api.put<{ staff: Staff }>(path("/api/staff", initial.name), body);
      showAlert("");
      onSaved(changed.staff);
    })}>
      <div class="grid2">
        {isNew && <Text label={t("office.staff.name")} value={s.name} onInput={(v) => set({ name: v })} name="name" />}
        <Text label={t("office.staff.title_field")} value={s.title} onInput={(v) => set({ title: v })} name="title" />
        <ModelSelect value={s.model} onChange={(v) => set({ model: v })} />
      </div>
      <ListField label={t("office.staff.skills")} name="skills" values={s.skills} choices={skillChoices} only
        onChange={(v) => set({ skills: v })} />
      <ListField label={t("office.staff.guard_scope")} name="guard_scope" dir="ltr" values={s.guard.scope} choices={folderChoices}
        onChange={(v) => set({ guard: { ...s.guard, scope: v } })} />
      <ListField label={t("office.staff.confirm_on")} name="confirm_on" dir="ltr" values={s.guard.confirm_on}
        onChange={(v) => set({ guard: { ...s.guard, confirm_on: v } })} />
      <AssignmentsEditor list={s.assignments} onChange={(l) => set({ assignments: l })} workspaces={ws.data ?? (ws.state === "loading" ? null : [])}
        channels={channels.state === "live" ? channels.data : []} />
      {!isNew && <p class="muted small">{t("office.staff.merge_note")}</p>}
      <PersonaEditor value={d.persona} onChange={(v) => setD({ ...d, persona: v })} />
      {isNew && <Text label={t("office.staff.brief")} value={d.brief} onInput={(v) => setD({ ...d, brief: v })} area name="brief" />}
      <button type="submit" class="primary">{isNew ? t("office.staff.create") : t("office.save")}</button>
    </form>
  );
}

const blank: Staff = {
  name: "", title: "", company: "", model: "", skills: [], assignments: [], brief: "", enabled: true,
  guard: { scope: [], confirm_on: [] },
};

function enable(name: string, enabled: boolean, after: () => void) {
  return guarded(async () => {
    await api.patch(path("/api/staff", name) + "/enabled", { enabled });
    showAlert("");
    after();
  });
}

export function StaffList() {
  const list = useLive(listStaff, [epoch.value]);
  const spaces = useLive(readWorkspaces, [epoch.value]);
  // A workspace by its name once the workspaces are read; its id only for
  // one that no longer exists.
  const spaceName = (id: string) => (spaces.state === "live" ? spaces.data.find((w) => w.id === id)?.name || id : "…");
  const [adding, setAdding] = useState(false);
  useEffect(() => void loadProviders().catch(() => {}), []);
  return (
    <Page title={t("office.staff.title")} id="staff">
      {adding ? (
        <StaffForm initial={blank} persona="" brief="" isNew onSaved={(s) => { setAdding(false); go("/office/staff/" + encodeURIComponent(s.name)); }} />
      ) : (
        <button type="button" id="new-staff" class="primary" onClick={() => setAdding(true)}>{t("office.staff.create")}</button>
      )}
      <Show loaded={list} retry={list.reload}>
        {(members) => (
          <>
            {members.every((m) => m.name === "secretary") && <p class="state-empty muted">{t("office.staff.empty")}</p>}
            <table class="staff-table">
              <thead>
                <tr>
                  <th>{t("office.staff.name")}</th><th>{t("office.staff.title_field")}</th><th>{t("office.staff.model")}</th>
                  <th>{t("office.staff.skills")}</th><th>{t("office.staff.assignments")}</th><th>{t("office.staff.guard")}</th><th>{t("office.enabled")}</th>
                </tr>
              </thead>
              <tbody>
                {members.map((m) => (
                  <tr key={m.name} data-name={m.name}>
                    <td data-label={t("office.staff.name")}><a href={"#/office/staff/" + encodeURIComponent(m.name)} dir="auto">{m.name}</a></td>
                    <td dir="auto" data-label={t("office.staff.title_field")}>{m.title}</td>
                    <td dir="ltr" data-label={t("office.staff.model")}>{m.model || t("office.staff.default_model")}</td>
                    <td dir="auto" data-label={t("office.staff.skills")}>{m.skills.join(", ")}</td>
                    <td data-label={t("office.staff.assignments")}>
                      {m.assignments.map((a, i) => (
                        <div key={i} class={a.enabled ? "" : "muted"} dir="auto">
                          {spaceName(a.workspace)}{a.task ? ": " + a.task : ""}{a.channels.length ? " [" + a.channels.join(", ") + "]" : ""}
                        </div>
                      ))}
                    </td>
                    <td dir="auto" class="small" data-label={t("office.staff.guard")}>{[...m.guard.scope, ...m.guard.confirm_on.map((c) => "⚠ " + c)].join(", ")}</td>
                    <td data-label={t("office.enabled")}>
                      <input type="checkbox" checked={m.enabled} aria-label={t("office.staff.enable", { name: m.name })}
                        onChange={(e) => enable(m.name, (e.target as HTMLInputElement).checked, list.reload)()} />
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </>
        )}
      </Show>
    </Page>
  );
}

export function StaffMember({ params }: RouteProps) {
  const name = params.name;
  const one = useLive(() => api.get<{ staff: Staff; persona: string | null; brief: string | null }>(path("/api/staff", name)), [name, epoch.value]);
  useEffect(() => void loadProviders().catch(() => {}), []);
  return (
    <Page title={t("office.staff.member", { name })} id="staff-member">
      <p><a href="#/office/staff">{t("office.staff.back")}</a></p>
      <Show loaded={one} retry={one.reload}>
        {(m) => (
          <>
            <div class="row">
              <Check label={t("office.enabled")} checked={m.staff.enabled} name="enabled"
                onChange={(v) => enable(name, v, one.reload)()} />
              <button type="button" class="danger" onClick={guarded(async () => {
                if (!confirm(t("office.staff.delete_confirm", { name }))) return;
                await api.del(path("/api/staff", name));
                showAlert("");
                go("/office/staff");
              })}>{t("office.delete")}</button>
            </div>
            <StaffForm key={JSON.stringify(m)} initial={m.staff} persona={m.persona ?? ""} brief={m.brief ?? ""} isNew={false}
              onSaved={() => one.reload()} />
            <BriefEditor name={name} />
          </>
        )}
      </Show>
    </Page>
  );
}

// The brief alone, through its own route (what a member works to).
function BriefEditor({ name }: { name: string }) {
  const b = useLive(() => api.get<{ name: string; brief: string | null }>(path("/api/staff", name) + "/brief"), [name]);
  const [text, setText] = useState<string | null>(null);
  return (
    <section class="card brief-editor" aria-labelledby="brief-title">
      <h2 id="brief-title">{t("office.staff.brief_editor")}</h2>
      <Show loaded={b} retry={b.reload}>
        {(answer) => (
          <form onSubmit={guarded(async (ev: Event) => {
            ev.preventDefault();
            await api.put(path("/api/staff", name) + "/brief", { brief: text ?? answer.brief ?? "" });
            setText(null);
            showAlert("");
            b.reload();
          })}>
            <textarea name="brief-only" aria-label={t("office.staff.brief")} dir="auto" rows={10} value={text ?? answer.brief ?? ""} onInput={(e) => setText((e.target as HTMLTextAreaElement).value)} />
            <button type="submit" disabled={text === null}>{t("office.staff.save_brief")}</button>
          </form>
        )}
      </Show>
    </section>
  );
}
