// Companies and the workspaces of the current one. Nothing here has an
// event: every change reads the lists again. Choosing a company here is the
// same as choosing it in the top bar's switcher: every company-scoped call
// then carries it.
import { useState } from "preact/hooks";
import { api, path } from "../api/client";
import { companyId } from "../api/company";
import { t } from "../i18n";
import { guarded, showAlert } from "../shell/alert";
import { companies, epoch, readCompanies, switchCompany, type Company } from "../shell/platform";
import { Show } from "../shell/states";
import { useLive } from "../streams/hooks";
import { FolderPicker, Page, Text, readWorkspaces, type Workspace } from "./common";
import { splitList } from "./logic";

function CompanyRow({ company, current }: { company: Company; current: boolean }) {
  const [name, setName] = useState(company.name || "");
  return (
    <li class={"company-row" + (current ? " current" : "")} data-id={company.id}>
      <input aria-label={t("office.company.name")} dir="auto" value={name} onInput={(e) => setName((e.target as HTMLInputElement).value)} />
      <span class="muted" dir="ltr">{company.id}</span>
      {current ? (
        <span class="badge">{t("office.company.current")}</span>
      ) : (
        <button type="button" class="use" onClick={() => switchCompany(company.id)}>{t("office.company.use")}</button>
      )}
      <button type="button" class="rename" disabled={name === company.name}
        onClick={guarded(async () => {
          await api.patch(path("/api/companies", company.id), { name });
          showAlert("");
          await readCompanies();
        })}>{t("office.save")}</button>
      {company.id !== "default" && (
        <button type="button" class="delete danger"
          onClick={guarded(async () => {
            if (!confirm(t("office.company.delete_confirm", { name: company.name || company.id }))) return;
            await api.del(path("/api/companies", company.id));
            if (current) switchCompany("default");
            showAlert("");
            await readCompanies();
          })}>{t("office.delete")}</button>
      )}
    </li>
  );
}

function NewCompany() {
  const [name, setName] = useState("");
  return (
    <form id="company-form" class="row" onSubmit={guarded(async (ev: Event) => {
      ev.preventDefault();
      const made = await api.post<{ company: Company }>("/api/companies", { name });
      setName("");
      showAlert("");
      await readCompanies();
      if (made?.company?.id && confirm(t("office.company.switch_to", { name: made.company.name || "" }))) switchCompany(made.company.id);
    })}>
      <input name="name" aria-label={t("office.company.name")} placeholder={t("office.company.name")} dir="auto" value={name}
        onInput={(e) => setName((e.target as HTMLInputElement).value)} />
      <button type="submit" class="primary">{t("office.company.create")}</button>
    </form>
  );
}

interface Settings {
  disabled_skills: string[];
  retro_enabled: boolean | null;
  retro_min_turns: number | null;
  retro_cooldown_secs: number | null;
}

function WorkspaceSettings({ ws }: { ws: Workspace }) {
  const s = useLive(() => api.get<Settings>(path("/api/workspaces", ws.id) + "/settings"), [ws.id]);
  const [draft, setDraft] = useState<{ skills: string; retro: string; turns: string; cooldown: string } | null>(null);
  return (
    <Show loaded={s} retry={s.reload}>
      {(settings) => {
        const d = draft || {
          skills: settings.disabled_skills.join(", "),
          retro: settings.retro_enabled === null ? "" : String(settings.retro_enabled),
          turns: settings.retro_min_turns === null ? "" : String(settings.retro_min_turns),
          cooldown: settings.retro_cooldown_secs === null ? "" : String(settings.retro_cooldown_secs),
        };
        const set = (k: keyof typeof d, v: string) => setDraft({ ...d, [k]: v });
        return (
          <form class="ws-settings" onSubmit={guarded(async (ev: Event) => {
            ev.preventDefault();
            // A value left blank is not sent: the manager keeps the stored
            // one (an override once set can be changed, not taken back).
            const body: Record<string, unknown> = { disabled_skills: splitList(d.skills) };
            if (d.retro) body.retro_enabled = d.retro === "true";
            for (const [k, v] of [["retro_min_turns", d.turns], ["retro_cooldown_secs", d.cooldown]] as const) {
              if (v.trim() === "") continue;
              if (!/^\d+$/.test(v.trim())) throw new Error(t("office.ws.whole_number"));
              body[k] = Number(v.trim());
            }
            s.set(await api.patch<Settings>(path("/api/workspaces", ws.id) + "/settings", body));
            setDraft(null);
            showAlert("");
          })}>
            <Text label={t("office.ws.disabled_skills")} value={d.skills} onInput={(v) => set("skills", v)} name="disabled_skills" />
            <label class="field">
              <span>{t("office.ws.retro")}</span>
              <select name="retro_enabled" value={d.retro} onChange={(e) => set("retro", (e.target as HTMLSelectElement).value)}>
                <option value="" disabled={settings.retro_enabled !== null}>{t("office.ws.retro_global")}</option>
                <option value="true">{t("office.on")}</option>
                <option value="false">{t("office.off")}</option>
              </select>
            </label>
            <Text label={t("office.ws.retro_min_turns")} value={d.turns} onInput={(v) => set("turns", v)} name="retro_min_turns" dir="ltr" />
            <Text label={t("office.ws.retro_cooldown")} value={d.cooldown} onInput={(v) => set("cooldown", v)} name="retro_cooldown_secs" dir="ltr" />
            <button type="submit">{t("office.ws.save_settings")}</button>
          </form>
        );
      }}
    </Show>
  );
}

function WorkspaceCard({ ws, reload }: { ws: Workspace; reload: () => void }) {
  const [name, setName] = useState(ws.name);
  const [folder, setFolder] = useState(ws.path);
  const [company, setCompany] = useState(ws.company_id || "default");
  const [more, setMore] = useState(false);
  return (
    <article class="card workspace" data-id={ws.id} aria-label={ws.name || ws.id}>
      <div class="grid2">
        <Text label={t("office.ws.name")} value={name} onInput={setName} />
        <label class="field">
          <span>{t("office.ws.folder")}</span>
          <input dir="ltr" value={folder} onInput={(e) => setFolder((e.target as HTMLInputElement).value)} />
        </label>
      </div>
      <FolderPicker from={folder} onPick={setFolder} />
      {companies.value.companies.length > 1 && (
        <label class="field">
          <span>{t("office.ws.company")}</span>
          <select value={company} onChange={(e) => setCompany((e.target as HTMLSelectElement).value)}>
            {companies.value.companies.map((c) => <option key={c.id} value={c.id}>{c.name || c.id}</option>)}
          </select>
        </label>
      )}
      <div class="row">
        <button type="button" class="save" onClick={guarded(async () => {
          await api.patch(path("/api/workspaces", ws.id), { name, path: folder, company_id: company });
          showAlert("");
          reload();
        })}>{t("office.save")}</button>
        <button type="button" onClick={() => setMore(!more)} aria-expanded={more}>{t("office.ws.settings")}</button>
        <button type="button" class="danger" onClick={guarded(async () => {
          if (!confirm(t("office.ws.delete_confirm", { name: ws.name || ws.id }))) return;
          await api.del(path("/api/workspaces", ws.id));
          showAlert("");
          reload();
        })}>{t("office.delete")}</button>
      </div>
      {more && <WorkspaceSettings ws={ws} />}
    </article>
  );
}

function NewWorkspace({ reload }: { reload: () => void }) {
  const [name, setName] = useState("");
  const [folder, setFolder] = useState("");
  return (
    <form id="workspace-form" class="card" onSubmit={guarded(async (ev: Event) => {
      ev.preventDefault();
      if (!folder.trim()) throw new Error(t("office.ws.folder_needed"));
      await api.post("/api/workspaces", { name, path: folder });
      setName("");
      setFolder("");
      showAlert("");
      reload();
    })}>
      <h3>{t("office.ws.create")}</h3>
      <div class="grid2">
        <Text label={t("office.ws.name")} value={name} onInput={setName} name="name" />
        <label class="field">
          <span>{t("office.ws.folder")}</span>
          <input name="path" dir="ltr" value={folder} onInput={(e) => setFolder((e.target as HTMLInputElement).value)} />
        </label>
      </div>
      <div class="row">
        <FolderPicker from={folder} onPick={setFolder} />
        <button type="submit" class="primary">{t("office.ws.create")}</button>
      </div>
    </form>
  );
}

export function CompaniesView() {
  const current = companyId.value || "default";
  const here = companies.value.companies.find((c) => c.id === current);
  const spaces = useLive(readWorkspaces, [epoch.value, current]);
  const [shown, setShown] = useState(false);
  return (
    <Page title={t("office.companies.title")} id="companies">
      <section aria-labelledby="companies-list">
        <h2 id="companies-list">{t("office.companies.list")}</h2>
        {!companies.value.multi && <p class="muted">{t("office.companies.single")}</p>}
        <ul class="companies">
          {companies.value.companies.map((c) => (
            <CompanyRow key={c.id + (c.name || "")} company={c} current={c.id === current} />
          ))}
        </ul>
        {companies.value.companies.length <= 1 && <p class="state-empty muted">{t("office.companies.only_default")}</p>}
        <NewCompany />
      </section>
      <section aria-labelledby="workspaces-list">
        <h2 id="workspaces-list">{t("office.workspaces.title", { company: here?.name || current })}</h2>
        <Show loaded={spaces} retry={spaces.reload} empty={t("office.workspaces.empty")} isEmpty={(l) => l.length === 0}>
          {(list) => list.map((ws) => <WorkspaceCard key={ws.id + ws.updated_at} ws={ws} reload={spaces.reload} />)}
        </Show>
        {shown ? <NewWorkspace reload={spaces.reload} /> : (
          <button type="button" id="new-workspace" onClick={() => setShown(true)}>{t("office.ws.create")}</button>
        )}
      </section>
    </Page>
  );
}
