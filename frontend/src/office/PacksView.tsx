// Packs: exporting part of the current company as a zip, the install
// wizard (a file or a store pack is staged, its contents and requirements
// shown, the answers asked, the plan checked, then installed), the packs
// installed into the company, and publishing a pack to the store. The
// archive path the manager hands back is passed on unchanged.
import { useState } from "preact/hooks";
import { api, path, responseError, ApiError, clientTexts } from "../api/client";
import { companyId } from "../api/company";
import { t } from "../i18n";
import { guarded, showAlert } from "../shell/alert";
import { companies, epoch, readCompanies } from "../shell/platform";
import { Show } from "../shell/states";
import { useLive } from "../streams/hooks";
import { Check, FolderPicker, Page, Text, readWorkspaces } from "./common";
import { listRooms } from "./RoomsView";
import type { Staff } from "./logic";
import { When } from "../i18n/Stamp";
import { Icon } from "../shell/icons";
import { FileChoice } from "../shell/fields";

interface Requirement {
  kind: string;
  id: string;
  title: string;
  description: string;
  optional: boolean;
}
interface Setting {
  key: string;
  label: string;
  kind?: string;
  options?: string[];
  default?: unknown;
}
interface Manifest {
  id: string;
  name: string;
  description: string;
  version: string;
  author: string;
  company_name: string;
  workspaces: { key: string; name: string; path: string }[];
  staff: string[];
  requirements: Requirement[];
  settings: Setting[];
}
interface WorkflowPick {
  workspace: string;
  id: string;
}
interface Inspection {
  manifest: Manifest;
  archive_path: string;
  satisfied: Record<string, boolean>;
  contents: { staff: string[]; groups: string[]; workflows: WorkflowPick[] };
}
interface Plan {
  ok: boolean;
  conflicts: string[];
  warnings: string[];
  satisfied: Record<string, boolean>;
  planned_workspaces: { key: string; name: string; path: string }[];
}
interface InstallResult {
  company_id: string;
  company_name: string;
  company_created: boolean;
  workspaces: { key: string; id: string; name: string; path: string }[];
  staff: string[];
  groups: string[];
  workflows: { id: string; workspace: string; published: boolean }[];
  warnings: string[];
  remaining: Requirement[];
}

const current = () => companyId.value || "default";

// The export answers a zip, not JSON: read with fetch, failures through the
// client's own reading so the sentence shown is the same.
async function exportPack(body: unknown): Promise<{ blob: Blob; name: string; warnings: string; withheld: string[] }> {
  let response: Response;
  try {
    response = await fetch("/api/packs/export", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
  } catch (err) {
    throw new ApiError(clientTexts.unreachable((err as Error)?.message || String(err)), 0, "network");
  }
  if (!response.ok) throw responseError(response.status, await response.text(), "POST", "/api/packs/export") || new ApiError(String(response.status), response.status, "error");
  const id = response.headers.get("x-pack-id") || "pack";
  let withheld: string[] = [];
  try {
    withheld = JSON.parse(decodeURIComponent(response.headers.get("x-pack-withheld") || "[]"));
  } catch {
    withheld = [];
  }
  return { blob: await response.blob(), name: id + ".zip", warnings: decodeURIComponent(response.headers.get("x-pack-warnings") || ""), withheld };
}

// A plan with conflicts is an answer too ("ok" false at status 200), not a
// failure of the call.
async function readPlan(body: unknown): Promise<Plan> {
  try {
    return await api.post<Plan>("/api/packs/plan", body);
  } catch (err) {
    const data = (err as ApiError).data as Plan | null;
    if (err instanceof ApiError && err.kind === "ok-false" && data && Array.isArray(data.conflicts)) return data;
    throw err;
  }
}

function Picks({ legend, items, chosen, onChange }: {
  legend: string; items: { id: string; label: string }[]; chosen: string[]; onChange: (l: string[]) => void;
}) {
  return (
    <fieldset class={"picks picks-" + legend}>
      <legend>{t("office.packs.pick." + legend)}</legend>
      {items.length === 0 && <p class="muted small">{t("office.none")}</p>}
      {items.map((i) => (
        <Check key={i.id} label={i.label} name={legend + "-" + i.id} checked={chosen.includes(i.id)}
          onChange={(v) => onChange(v ? [...chosen, i.id] : chosen.filter((x) => x !== i.id))} />
      ))}
    </fieldset>
  );
}

function ExportPack({ onMade }: { onMade: (file: File) => void }) {
  const staff = useLive(() => api.get<{ staff: Staff[] }>("/api/staff").then((a) => a.staff || []), [epoch.value]);
  const rooms = useLive(listRooms, [epoch.value]);
  const spaces = useLive(readWorkspaces, [epoch.value]);
  const [d, setD] = useState({ name: "", description: "", staff: [] as string[], groups: [] as string[], workspaces: [] as string[] });
  const [made, setMade] = useState<{ url: string; name: string; warnings: string; withheld: string[] } | null>(null);
  // Files left out for content that looks like a key, which the user packs
  // on purpose in the next export.
  const [include, setInclude] = useState<string[]>([]);
  return (
    <form id="pack-export" class="card" onSubmit={guarded(async (ev: Event) => {
      ev.preventDefault();
      // A pack of nothing would hold only its own description.
      if (!d.staff.length && !d.groups.length && !d.workspaces.length) throw new Error(t("office.packs.nothing_chosen"));
      const out = await exportPack({ company_id: current(), ...d, include_files: include });
      if (made) URL.revokeObjectURL(made.url);
      const url = URL.createObjectURL(out.blob);
      setMade({ url, name: out.name, warnings: out.warnings, withheld: out.withheld });
      showAlert("");
      onMade(new File([out.blob], out.name, { type: "application/zip" }));
      // The download starts at once; the link stays for another copy.
      const a = document.createElement("a");
      a.href = url;
      a.download = out.name;
      document.body.append(a);
      a.click();
      a.remove();
    })}>
      <h2>{t("office.packs.export")}</h2>
      <div class="grid2">
        <Text label={t("office.packs.name")} value={d.name} onInput={(v) => setD({ ...d, name: v })} name="name" />
        <Text label={t("office.packs.description")} value={d.description} onInput={(v) => setD({ ...d, description: v })} name="description" />
      </div>
      <div class="grid2">
        <Picks legend="staff" items={(staff.state === "live" ? staff.data : []).map((s) => ({ id: s.name, label: s.name }))} chosen={d.staff} onChange={(l) => setD({ ...d, staff: l })} />
        <Picks legend="groups" items={(rooms.state === "live" ? rooms.data : []).map((r) => ({ id: r.id, label: r.title }))} chosen={d.groups} onChange={(l) => setD({ ...d, groups: l })} />
        <Picks legend="workspaces" items={(spaces.state === "live" ? spaces.data : []).map((w) => ({ id: w.id, label: w.name || w.id }))} chosen={d.workspaces} onChange={(l) => setD({ ...d, workspaces: l })} />
      </div>
      <p class="muted small">{t("office.packs.rooms_note")}</p>
      <button type="submit" class="primary">{t("office.packs.export_button")}</button>
      {made && (
        <p role="status">
          <a id="pack-download" href={made.url} download={made.name}>{made.name}</a>
          {made.warnings && <span class="muted" dir="auto"> — {made.warnings}</span>}
        </p>
      )}
      {made && made.withheld.length > 0 && (
        <fieldset id="pack-withheld">
          <legend>{t("office.packs.withheld")}</legend>
          {made.withheld.map((path) => (
            <Check key={path} label={path} name={"include-" + path} checked={include.includes(path)}
              onChange={(v) => setInclude(v ? [...include, path] : include.filter((x) => x !== path))} />
          ))}
          <p class="muted small">{t("office.packs.withheld_note")}</p>
        </fieldset>
      )}
    </form>
  );
}

function Requirements({ list, satisfied, done, onDone }: {
  list: Requirement[]; satisfied: Record<string, boolean>; done: string[]; onDone: (l: string[]) => void;
}) {
  if (!list.length) return <p class="muted">{t("office.packs.no_requirements")}</p>;
  return (
    <ul class="requirements">
      {list.map((r) => (
        <li key={r.id} data-id={r.id} class={satisfied[r.id] ? "met" : "unmet"}>
          <strong dir="auto">{r.title}</strong> {satisfied[r.id] ? <><Icon name="check" /> {t("office.packs.met")}</> : r.optional ? t("office.packs.optional") : <><Icon name="warning" /> {t("office.packs.unmet")}</>}
          <div class="muted small" dir="auto">{r.description}</div>
          {!satisfied[r.id] && (
            <Check label={t("office.packs.done_by_hand")} checked={done.includes(r.id)} onChange={(v) => onDone(v ? [...done, r.id] : done.filter((x) => x !== r.id))} />
          )}
        </li>
      ))}
    </ul>
  );
}

function SettingInput({ s, value, onChange }: { s: Setting; value: unknown; onChange: (v: unknown) => void }) {
  const kind = s.kind || "text";
  if (s.options && s.options.length)
    return (
      <label class="field"><span dir="auto">{s.label}</span>
        <select value={String(value ?? "")} onChange={(e) => onChange((e.target as HTMLSelectElement).value)}>
          {s.options.map((o) => <option key={o} value={o}>{o}</option>)}
        </select>
      </label>
    );
  if (kind === "bool" || kind === "boolean") return <Check label={s.label} checked={value === true} onChange={onChange} />;
  if (kind === "number")
    return (
      <label class="field"><span dir="auto">{s.label}</span>
        <input type="number" value={value === null || value === undefined ? "" : String(value)} onInput={(e) => onChange(Number((e.target as HTMLInputElement).value))} />
      </label>
    );
  return <Text label={s.label} value={String(value ?? "")} onInput={onChange} area={kind === "textarea" || kind === "multiline"} />;
}

function Wizard({ staged, onClose }: { staged: Inspection; onClose: () => void }) {
  const m = staged.manifest;
  const [company, setCompany] = useState(current());
  const [newName, setNewName] = useState("");
  const [root, setRoot] = useState("");
  const [placements, setPlacements] = useState<Record<string, string>>({});
  const [include, setInclude] = useState({
    workspaces: m.workspaces.map((w) => w.key), staff: staged.contents.staff, groups: staged.contents.groups,
    workflows: staged.contents.workflows.map((w) => w.workspace + "/" + w.id),
  });
  const [settings, setSettings] = useState<Record<string, unknown>>(Object.fromEntries(m.settings.map((s) => [s.key, s.default ?? ""])));
  const [done, setDone] = useState<string[]>([]);
  const [satisfied, setSatisfied] = useState(staged.satisfied);
  const [plan, setPlan] = useState<Plan | null>(null);
  const [result, setResult] = useState<InstallResult | null>(null);
  const answers = () => ({
    company_id: company === "__new" ? "" : company,
    new_company_name: company === "__new" ? newName : "",
    pack_root: root,
    placements,
    include: {
      workspaces: include.workspaces, staff: include.staff, groups: include.groups,
      workflows: staged.contents.workflows.filter((w) => include.workflows.includes(w.workspace + "/" + w.id)),
    },
    requirements_done: done,
    settings,
  });
  const changed = () => setPlan(null);
  if (result)
    return (
      <section class="card pack-result" aria-labelledby="pack-result-title">
        <h2 id="pack-result-title">{t("office.packs.installed_into", { name: result.company_name })}</h2>
        <dl class="facts">
          <dt>{t("office.packs.pick.staff")}</dt><dd dir="auto">{result.staff.join(", ") || "—"}</dd>
          <dt>{t("office.packs.pick.groups")}</dt><dd dir="auto">{result.groups.join(", ") || "—"}</dd>
          <dt>{t("office.packs.pick.workspaces")}</dt><dd dir="ltr">{result.workspaces.map((w) => w.path).join(", ") || "—"}</dd>
          <dt>{t("office.packs.pick.workflows")}</dt><dd>{result.workflows.length ? result.workflows.map((w, i) => <>{i ? ", " : ""}{w.id}{!w.published && <> <Icon name="warning" label={t("office.packs.unpublished")} /></>}</>) : "—"}</dd>
        </dl>
        {result.warnings.length > 0 && <ul class="warnings">{result.warnings.map((w, i) => <li key={i} dir="auto">{w}</li>)}</ul>}
        {result.remaining.length > 0 && (
          <>
            <h3>{t("office.packs.remaining")}</h3>
            <ul>{result.remaining.map((r) => <li key={r.id} dir="auto">{r.title}: {r.description}</li>)}</ul>
          </>
        )}
        <button type="button" onClick={onClose}>{t("office.packs.close")}</button>
      </section>
    );
  return (
    <section class="card pack-wizard" aria-labelledby="pack-wizard-title">
      <h2 id="pack-wizard-title" dir="auto">{m.name} <span class="muted">{m.version}</span></h2>
      {m.description && <p dir="auto">{m.description}</p>}
      <p class="muted small" dir="auto">{t("office.packs.from", { company: m.company_name, author: m.author || "—" })}</p>
      <h3>{t("office.packs.requirements")}</h3>
      <Requirements list={m.requirements} satisfied={satisfied} done={done} onDone={(l) => { setDone(l); changed(); }} />
      <h3>{t("office.packs.answers")}</h3>
      <label class="field">
        <span>{t("office.packs.company")}</span>
        <select name="company" value={company} onChange={guarded(async (e: Event) => {
          const v = (e.target as HTMLSelectElement).value;
          setCompany(v);
          changed();
          if (v !== "__new") {
            const s = await api.get<{ satisfied: Record<string, boolean> }>("/api/packs/status?archive_path=" + encodeURIComponent(staged.archive_path) + "&company_id=" + encodeURIComponent(v));
            if (s?.satisfied) setSatisfied(s.satisfied);
          }
        })}>
          {companies.value.companies.map((c) => <option key={c.id} value={c.id}>{c.name || c.id}</option>)}
          <option value="__new">{t("office.packs.new_company")}</option>
        </select>
      </label>
      {company === "__new" && <Text label={t("office.company.name")} value={newName} onInput={(v) => { setNewName(v); changed(); }} name="new_company_name" />}
      <label class="field">
        <span>{t("office.packs.root")}</span>
        <input name="pack_root" dir="ltr" value={root} onInput={(e) => { setRoot((e.target as HTMLInputElement).value); changed(); }} />
      </label>
      <FolderPicker from={root} onPick={(p) => { setRoot(p); changed(); }} />
      {m.workspaces.map((w) => (
        <label class="field" key={w.key}>
          <span dir="auto">{t("office.packs.placement", { name: w.name })}</span>
          <input dir="ltr" placeholder={w.path} value={placements[w.key] || ""} onInput={(e) => { setPlacements({ ...placements, [w.key]: (e.target as HTMLInputElement).value }); changed(); }} />
        </label>
      ))}
      <div class="grid2">
        <Picks legend="workspaces" items={m.workspaces.map((w) => ({ id: w.key, label: w.name }))} chosen={include.workspaces} onChange={(l) => { setInclude({ ...include, workspaces: l }); changed(); }} />
        <Picks legend="staff" items={staged.contents.staff.map((s) => ({ id: s, label: s }))} chosen={include.staff} onChange={(l) => { setInclude({ ...include, staff: l }); changed(); }} />
        <Picks legend="groups" items={staged.contents.groups.map((g) => ({ id: g, label: g }))} chosen={include.groups} onChange={(l) => { setInclude({ ...include, groups: l }); changed(); }} />
        <Picks legend="workflows" items={staged.contents.workflows.map((w) => ({ id: w.workspace + "/" + w.id, label: w.id }))} chosen={include.workflows} onChange={(l) => { setInclude({ ...include, workflows: l }); changed(); }} />
      </div>
      {m.settings.length > 0 && <h3>{t("office.packs.settings")}</h3>}
      {m.settings.map((s) => <SettingInput key={s.key} s={s} value={settings[s.key]} onChange={(v) => { setSettings({ ...settings, [s.key]: v }); changed(); }} />)}
      <div class="row">
        <button type="button" id="pack-plan" onClick={guarded(async () => {
          setPlan(await readPlan({ archive_path: staged.archive_path, answers: answers() }));
          showAlert("");
        })}>{t("office.packs.check")}</button>
        <button type="button" id="pack-install" class="primary" disabled={!plan?.ok} onClick={guarded(async () => {
          const made = await api.post<InstallResult>("/api/packs/install", { archive_path: staged.archive_path, answers: answers() });
          setResult(made);
          showAlert("");
          await readCompanies();
        })}>{t("office.packs.install")}</button>
        <button type="button" onClick={onClose}>{t("office.cancel")}</button>
      </div>
      {plan && (
        <div class="pack-plan">
          {plan.conflicts.length > 0 && (
            <>
              <h3>{t("office.packs.conflicts")}</h3>
              <ul class="conflicts state-error">{plan.conflicts.map((c, i) => <li key={i} dir="auto">{c}</li>)}</ul>
            </>
          )}
          {plan.warnings.length > 0 && (
            <>
              <h3>{t("office.packs.warnings")}</h3>
              <ul class="warnings">{plan.warnings.map((c, i) => <li key={i} dir="auto">{c}</li>)}</ul>
            </>
          )}
          {plan.ok && (
            <>
              <h3>{t("office.packs.folders")}</h3>
              <ul class="planned">{plan.planned_workspaces.map((w) => <li key={w.key} dir="ltr">{w.name}: {w.path}</li>)}</ul>
              {plan.planned_workspaces.length === 0 && <p class="muted">{t("office.none")}</p>}
            </>
          )}
        </div>
      )}
    </section>
  );
}

interface StorePack {
  name?: string;
  title?: string;
  description?: string;
  [key: string]: unknown;
}

function Store({ onStaged }: { onStaged: (i: Inspection) => void }) {
  const [list, setList] = useState<StorePack[] | null>(null);
  return (
    <div class="card pack-store">
      <h3>{t("office.packs.store")}</h3>
      {list === null ? (
        <button type="button" onClick={guarded(async () => setList((await api.get<{ packs: StorePack[] }>("/api/packs/store")).packs || []))}>
          {t("office.packs.browse_store")}
        </button>
      ) : list.length === 0 ? <p class="state-empty muted">{t("office.packs.store_empty")}</p> : (
        <ul>
          {list.map((p, i) => (
            <li key={i}>
              <strong dir="auto">{p.title || p.name}</strong> <span class="muted" dir="auto">{p.description}</span>{" "}
              <button type="button" onClick={guarded(async () => onStaged(await api.get<Inspection>(path("/api/packs/download", String(p.name || "")))))}>
                {t("office.packs.get")}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function Publish({ file }: { file: File | null }) {
  const [chosen, setChosen] = useState<File | null>(null);
  const [d, setD] = useState({ name: "", description: "", version: "1.0.0" });
  const [answer, setAnswer] = useState<string | null>(null);
  const archive = chosen || file;
  return (
    <form class="card pack-publish" onSubmit={guarded(async (ev: Event) => {
      ev.preventDefault();
      if (!archive) throw new Error(t("office.packs.choose_file"));
      const form = new FormData();
      form.append("archive", archive);
      form.append("name", d.name);
      form.append("description", d.description);
      form.append("version", d.version);
      const a = await api.post<{ result: unknown }>("/api/packs/publish", undefined, { form });
      setAnswer(JSON.stringify(a.result));
      showAlert("");
    })}>
      <h2>{t("office.packs.publish")}</h2>
      <FileChoice accept=".zip,application/zip" label={t("office.packs.file")} onFile={setChosen} />
      {!chosen && file && <p class="muted small">{t("office.packs.last_export", { name: file.name })}</p>}
      <div class="grid2">
        <Text label={t("office.packs.name")} value={d.name} onInput={(v) => setD({ ...d, name: v })} />
        <Text label={t("office.packs.version")} value={d.version} onInput={(v) => setD({ ...d, version: v })} dir="ltr" />
      </div>
      <Text label={t("office.packs.description")} value={d.description} onInput={(v) => setD({ ...d, description: v })} area />
      <button type="submit">{t("office.packs.publish_button")}</button>
      {answer && <pre class="small" dir="ltr">{answer}</pre>}
    </form>
  );
}

interface Installed {
  instance_id: string;
  pack: string;
  name: string;
  version: string;
  installed_at: string;
  staff: string[];
  groups: string[];
}

export function PacksView() {
  const [staged, setStaged] = useState<Inspection | null>(null);
  const [exported, setExported] = useState<File | null>(null);
  const installed = useLive(() => api.get<{ packs?: Installed[]; installed?: Installed[] } | Installed[]>("/api/packs/installed?company_id=" + encodeURIComponent(current()))
    .then((a) => (Array.isArray(a) ? a : a.packs || a.installed || [])), [epoch.value, staged]);
  const inspect = guarded(async (file: File | null) => {
    if (!file) return;
    const form = new FormData();
    form.append("archive", file);
    setStaged(await api.post<Inspection>("/api/packs/inspect", undefined, { form }));
    showAlert("");
  });
  return (
    <Page title={t("office.packs.title")} id="packs">
      <section aria-labelledby="pack-install-title">
        <h2 id="pack-install-title">{t("office.packs.install_title")}</h2>
        {staged ? <Wizard key={staged.archive_path} staged={staged} onClose={() => setStaged(null)} /> : (
          <>
            <div class="card">
              <div class="field">
                <span>{t("office.packs.file")}</span>
                <FileChoice id="pack-file" accept=".zip,application/zip" label={t("office.packs.file")} onFile={(f) => void inspect(f)} />
              </div>
              {exported && <button type="button" onClick={() => inspect(exported)}>{t("office.packs.install_export", { name: exported.name })}</button>}
            </div>
            <Store onStaged={setStaged} />
          </>
        )}
      </section>
      <section aria-labelledby="packs-installed">
        <h2 id="packs-installed">{t("office.packs.installed")}</h2>
        <Show loaded={installed} retry={installed.reload} empty={t("office.packs.none_installed")} isEmpty={(l) => l.length === 0}>
          {(list) => (
            <ul class="installed">
              {list.map((p) => (
                <li key={p.instance_id} dir="auto">
                  <strong>{p.name}</strong> {p.version} · <When at={p.installed_at} /> · {[...p.staff, ...p.groups].join(", ")}
                </li>
              ))}
            </ul>
          )}
        </Show>
      </section>
      <ExportPack onMade={setExported} />
      <Publish file={exported} />
    </Page>
  );
}
