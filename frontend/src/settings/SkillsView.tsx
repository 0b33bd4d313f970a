// Skills of the company: install (the setup agent prepares the skill, its
// log shown as it runs), uninstall, start and stop a skill's server, the
// settings form drawn from the skill's own schema, and the skills folder.
import { useState } from "preact/hooks";
import { signal } from "@preact/signals";
import { t } from "../i18n";
import { api, path } from "../api/client";
import { epoch } from "../api/company";
import { guarded } from "../shell/alert";
import { Show, Loading, ErrorState } from "../shell/states";
import { useEvents, useLive } from "../streams/hooks";
import { globalStream } from "../streams/hub";
import { Page, Note } from "./Page";
import { providers, enabledModels, loadProviders } from "./store";
import { fieldChoices, initialValue, schemaFields, typedValues, type SchemaField } from "./forms";

export interface Skill {
  name: string;
  description?: string;
  version?: string;
  interactive?: boolean;
  has_server?: boolean;
  status?: string;
  error?: string | null;
  server_url?: string | null;
  server_running?: boolean;
  setup_done?: boolean;
  has_config?: boolean;
  has_adapter?: boolean;
  adapter_interfaces?: string[];
  [k: string]: unknown;
}

// Setup lines of each skill as the events bring them (the page's own copy:
// a re-read of the list carries no log).
export const setupLogs = signal<Record<string, { lines: string[]; done?: string; error?: string }>>({});

export function applySkillEvent(type: string, data: any) {
  const name: string | undefined = type === "skill.setup.started" ? data?.name : data?.skill;
  if (!name) return;
  const logs = { ...setupLogs.value };
  const cur = logs[name] || { lines: [] };
  if (type === "skill.setup.started") logs[name] = { lines: [] };
  else if (type === "skill.setup.log") logs[name] = { ...cur, lines: [...cur.lines, String(data.log ?? "")] };
  else if (type === "skill.setup.completed") logs[name] = { ...cur, done: String(data.summary ?? "") };
  else if (type === "skill.setup.error") logs[name] = { ...cur, error: String(data.error ?? "") };
  else return;
  setupLogs.value = logs;
}

const SKILL_EVENTS = [
  "skill.setup.started", "skill.setup.log", "skill.setup.completed", "skill.setup.error",
  "skill.installed", "skill.updated", "skill.removed", "skill.server.started", "skill.server.stopped",
];

function ConfigForm({ skill, onClose }: { skill: string; onClose: () => void }) {
  const live = useLive(() => api.get<{ schema: unknown; values: Record<string, unknown> }>(path("/api/skills", skill) + "/config"), [skill]);
  return (
    <Show loaded={live} retry={live.reload}>
      {(d) => <ConfigFields skill={skill} fields={schemaFields(d.schema)} stored={d.values || {}} onClose={onClose} />}
    </Show>
  );
}

function ConfigFields({ skill, fields, stored, onClose }: {
  skill: string; fields: SchemaField[]; stored: Record<string, unknown>; onClose: () => void;
}) {
  const [entered, setEntered] = useState<Record<string, string | boolean>>(() =>
    Object.fromEntries(fields.map((f) => [f.key, initialValue(f, stored)])),
  );
  const [note, setNote] = useState("");
  const set = (k: string, v: string | boolean) => setEntered({ ...entered, [k]: v });
  const save = guarded(async (ev: Event) => {
    ev.preventDefault();
    await api.post(path("/api/skills", skill) + "/config", { values: typedValues(fields, entered) });
    setNote(t("settings.saved"));
  });
  if (!fields.length) return <p class="muted">{t("settings.skills.no_fields")}</p>;
  return (
    <form class="skill-config" onSubmit={save}>
      {fields.map((f) => {
        const id = `skill-${skill}-${f.key}`;
        const label = typeof f.label === "string" ? f.label : f.key;
        const help = typeof f.help === "string" ? f.help : typeof f.description === "string" ? f.description : "";
        const choices = fieldChoices(f);
        return (
          <div class="field" key={f.key} data-key={f.key}>
            {f.type === "boolean" ? (
              <label>
                <input id={id} type="checkbox" name={f.key} checked={entered[f.key] === true}
                  onChange={(e) => set(f.key, (e.target as HTMLInputElement).checked)} />{" "}
                <span dir="auto">{label}</span>
              </label>
            ) : (
              <label>
                <span dir="auto">{label}</span>{" "}
                {choices.length ? (
                  <select id={id} name={f.key} value={String(entered[f.key])} onChange={(e) => set(f.key, (e.target as HTMLSelectElement).value)}>
                    {choices.map((c) => <option value={c.value} key={c.value}>{c.label}</option>)}
                  </select>
                ) : (
                  <input id={id} name={f.key} dir="auto" type={f.type === "number" ? "number" : f.secret ? "password" : "text"}
                    step="any" value={String(entered[f.key])} onInput={(e) => set(f.key, (e.target as HTMLInputElement).value)} />
                )}
              </label>
            )}
            {help && <small class="muted" dir="auto">{help}</small>}
          </div>
        );
      })}
      <div class="row">
        <button type="submit" class="primary">{t("settings.save")}</button>
        <button type="button" onClick={onClose}>{t("settings.close")}</button>
      </div>
      <Note text={note} />
    </form>
  );
}

function SetupLog({ name }: { name: string }) {
  const log = setupLogs.value[name];
  if (!log) return null;
  return (
    <div class="setup-log" aria-live="polite">
      {log.lines.length > 0 && <pre dir="auto">{log.lines.join("\n")}</pre>}
      {log.done !== undefined && <p class="muted setup-done" dir="auto">{t("settings.skills.setup_done", { summary: log.done })}</p>}
      {log.error !== undefined && <ErrorState error={log.error} />}
    </div>
  );
}

function SkillCard({ skill, reload }: { skill: Skill; reload: () => void }) {
  const [form, setForm] = useState(false);
  const [model, setModel] = useState("");
  const [busy, setBusy] = useState(false);
  const [url, setUrl] = useState("");
  const base = path("/api/skills", skill.name);
  const act = (fn: () => Promise<void>) =>
    guarded(async () => {
      setBusy(true);
      try {
        await fn();
      } finally {
        setBusy(false);
        reload();
      }
    });
  const models = providers.value.flatMap((p) => enabledModels(p).map((m) => ({ p, m })));
  const installing = skill.status === "installing";
  return (
    <article class="card skill" data-skill={skill.name} data-status={skill.status} aria-label={skill.name}>
      <h2 dir="auto">{skill.name} {skill.version && <span class="muted">{skill.version}</span>}</h2>
      <p dir="auto">{skill.description}</p>
      <p class="status">
        <span class={"badge status-" + (skill.status || "")}>{t("settings.skills.status." + (skill.status || "discovered"))}</span>
        {skill.server_running && <span class="badge">{t("settings.skills.running")}</span>}
        {skill.server_url && <span class="muted" dir="ltr"> {skill.server_url}</span>}
      </p>
      {skill.status === "error" && skill.error && <p class="state-error" dir="auto">{skill.error}</p>}
      <div class="row">
        <label>
          {t("settings.skills.model")}{" "}
          <select name="model" value={model} onChange={(e) => setModel((e.target as HTMLSelectElement).value)}>
            <option value="">{t("settings.skills.default_model")}</option>
            {models.map(({ p, m }) => (
              <option value={m.id} key={p.id + "/" + m.id}>{(p.name || p.id) + " · " + (m.name || m.id)}</option>
            ))}
          </select>
        </label>
        <button type="button" class="install" disabled={busy || installing}
          onClick={act(async () => {
            applySkillEvent("skill.setup.started", { name: skill.name });
            await api.post(base + "/install", model ? { model_id: model } : {});
          })}>
          {skill.setup_done || skill.status === "installed" ? t("settings.skills.reinstall") : t("settings.skills.install")}
        </button>
        {skill.has_server && (skill.server_running ? (
          <button type="button" class="stop" disabled={busy} onClick={act(async () => void (await api.post(base + "/stop")))}>
            {t("settings.skills.stop")}
          </button>
        ) : (
          <button type="button" class="start" disabled={busy}
            onClick={act(async () => {
              const a = await api.post<{ url?: string }>(base + "/start");
              setUrl(a?.url || "");
            })}>
            {t("settings.skills.start")}
          </button>
        ))}
        {skill.has_config && (
          <button type="button" class="settings" aria-expanded={form} onClick={() => setForm(!form)}>
            {t("settings.skills.settings")}
          </button>
        )}
        <button type="button" class="uninstall" disabled={busy}
          onClick={act(async () => {
            if (!confirm(t("settings.skills.uninstall_confirm", { name: skill.name }))) return;
            await api.post(base + "/uninstall");
          })}>
          {t("settings.skills.uninstall")}
        </button>
      </div>
      {installing && <Loading label={t("settings.skills.installing")} />}
      {url && <p class="muted" dir="ltr">{url}</p>}
      <SetupLog name={skill.name} />
      {form && <ConfigForm skill={skill.name} onClose={() => setForm(false)} />}
    </article>
  );
}

export function SkillsView() {
  const live = useLive(async () => {
    const [list] = await Promise.all([
      api.get<{ skills: Skill[]; folder?: string }>("/api/skills"),
      loadProviders().catch(() => undefined),
    ]);
    return list;
  }, [epoch.value]);
  useEvents(globalStream(), SKILL_EVENTS, (d, type) => {
    applySkillEvent(type, d);
    if (type !== "skill.setup.log") live.reload();
  });
  const [note, setNote] = useState("");
  const openFolder = guarded(async () => {
    await api.post("/api/skills/open-folder");
    setNote(t("settings.skills.folder_opened"));
  });
  return (
    <Page id="skills-view" title={t("settings.skills.title")}>
      <div class="row">
        <button type="button" id="skills-open-folder" onClick={openFolder}>{t("settings.skills.open_folder")}</button>
        <a href="#/settings/store">{t("settings.skills.to_store")}</a>
      </div>
      <Note text={note} />
      <Show loaded={live} retry={live.reload} empty={t("settings.skills.empty")} isEmpty={(d) => !d?.skills?.length}>
        {(d) => (
          <div id="skills">
            {d.folder && <p class="muted" dir="ltr">{d.folder}</p>}
            {d.skills.map((s) => <SkillCard skill={s} reload={live.reload} key={s.name} />)}
          </div>
        )}
      </Show>
    </Page>
  );
}
