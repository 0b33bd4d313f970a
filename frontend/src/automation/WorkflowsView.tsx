// The workflows of the company: the published ones (with their version,
// whether they are switched off, whether the draft has changed since),
// the drafts of the chosen workspace that were never published, and the
// system workflows made from rooms and routines, which are regenerated
// and so only shown.
import { api, path } from "../api/client";
import { epoch } from "../api/company";
import { t } from "../i18n";
import { go } from "../shell/router";
import { Show } from "../shell/states";
import { useEvents, useLive } from "../streams/hooks";
import { globalStream } from "../streams/hub";
import { isSystem, type Workflow } from "./model";
import { chooseWorkspace, loadWorkspaces, workspaceId, workspacePath, workspaces } from "./store";

interface Listed {
  workflow: Workflow;
  published_version: string | null;
  disabled?: boolean;
  draft_changed?: boolean;
  workspace: string;
}

export function WorkspacePicker() {
  if (workspaces.value.length < 2) return null;
  return (
    <label class="ws-picker">
      {t("automation.workspace")}{" "}
      <select id="ws-picker" value={workspaceId.value} onChange={(e) => chooseWorkspace((e.target as HTMLSelectElement).value)}>
        {workspaces.value.map((w) => <option value={w.id} key={w.id}>{w.name || w.id}</option>)}
      </select>
    </label>
  );
}

async function readAll(): Promise<Listed[] | null> {
  const spaces = await loadWorkspaces();
  const wid = workspaceId.value;
  if (!spaces.length || !wid) return null;
  const [published, drafts] = await Promise.all([
    api.get<{ workflows: Listed[] }>(workspacePath(wid, "workflows")),
    api.get<{ drafts: Listed[] }>(workspacePath(wid, "workflow-drafts")),
  ]);
  const list = [...(published.workflows || [])];
  for (const d of drafts.drafts || [])
    if (!list.some((p) => p.workflow.id === d.workflow.id && p.workspace === wid)) list.push({ ...d, workspace: wid });
  return list;
}

export function WorkflowsView() {
  const live = useLive(readAll, [workspaceId.value, epoch.value]);
  useEvents(globalStream(), ["workflow.published"], () => live.reload());
  return (
    <main id="main" tabIndex={-1} class="page" aria-labelledby="workflows-title">
      <h1 id="workflows-title">{t("automation.workflows")}</h1>
      <div class="row">
        <WorkspacePicker />
        <button type="button" id="wf-new" class="primary" onClick={() => go("/workflows/graph")}>{t("automation.new_workflow")}</button>
      </div>
      <Show loaded={live} retry={live.reload} empty={t("automation.empty")} isEmpty={(d) => !!d && !d.length}>
        {(items) =>
          items === null ? (
            <p class="state-empty muted">{t("automation.no_workspace")}</p>
          ) : (
            <ul id="workflow-list" class="cards">
              {items.map((w) => {
                const sys = isSystem(w.workflow);
                return (
                  <li key={w.workspace + "/" + w.workflow.id} data-id={w.workflow.id} class="card">
                    <a href={"#" + path("/workflows/w", w.workspace, w.workflow.id)} dir="auto">{w.workflow.name || w.workflow.id}</a>{" "}
                    {/* A system workflow's id is made from its room's or routine's. */}
                    {!sys && <span class="muted" dir="ltr">{w.workflow.id}</span>}
                    <p class="muted">
                      {w.published_version ? t("automation.version", { version: w.published_version }) : t("automation.draft_only")}
                      {w.published_version && w.disabled ? " · " + t("automation.disabled") : ""}
                      {w.draft_changed ? " · " + t("automation.draft_changed") : ""}
                      {sys ? " · " + t("automation.system") : ""}
                      {" · " + (workspaces.value.find((s) => s.id === w.workspace)?.name || w.workspace)}
                    </p>
                  </li>
                );
              })}
            </ul>
          )
        }
      </Show>
    </main>
  );
}
