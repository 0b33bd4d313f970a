// Workflow runs: the list (all, or of one workflow) kept live by the run
// events, and one run's record: its hops, what each node was given and
// gave back, the transcripts of its agent turns, what a waiting run waits
// for, and its report.
import { useRef, useState } from "preact/hooks";
import { api, path } from "../api/client";
import { lookup, t } from "../i18n";
import { Show } from "../shell/states";
import { useEvents, useLive } from "../streams/hooks";
import { globalStream } from "../streams/hub";
import type { Workflow } from "./model";
import { workspacePath } from "./store";
import { When } from "../i18n/Stamp";
import { formatDateTime, isolate } from "../i18n/format";

export interface RunEntry {
  id: string;
  workflow_id: string;
  status: string;
  trigger?: unknown;
  started_at?: string;
  finished_at?: string | null;
  error?: string | null;
  workspace?: string;
  workflow_name?: string;
  hops?: { node: string; route: string; at: string }[];
  context?: Record<string, unknown>;
  transcripts?: Record<string, unknown[]>;
}

interface Waiting {
  node: string;
  deadline: string;
}

export function triggerLabel(trigger: unknown): string {
  if (typeof trigger === "string") return trigger;
  if (trigger && typeof trigger === "object" && typeof (trigger as { kind?: unknown }).kind === "string") return (trigger as { kind: string }).kind;
  return "";
}

// A run as its latest event tells it, over what was known of it before.
export function runFromEvent(prev: RunEntry | undefined, type: string, d: any): RunEntry {
  let status = prev?.status ?? "running";
  if (type === "workflow.run.started") status = "running";
  else if (type === "workflow.run.waiting") status = "waiting";
  else if (type === "workflow.run.finished" && typeof d?.status === "string") status = d.status;
  return { ...(prev || {}), id: d.run_id, workflow_id: d.workflow_id ?? prev?.workflow_id, status, trigger: d.trigger ?? prev?.trigger };
}

const DONE = new Set(["success", "error", "cancelled"]);

// A read of the list and the runs the events told of since the page
// opened: a run the read does not have yet is shown from its events (the
// latest first), and the events' status stands unless the read has the
// run's end, so a read answered before an event does not undo it.
export function mergeRuns(read: RunEntry[], told: Map<string, RunEntry>): RunEntry[] {
  const have = new Set(read.map((r) => r.id));
  const extra = [...told.values()].filter((r) => !have.has(r.id)).reverse();
  const merged = read.map((r) => {
    const t = told.get(r.id);
    return t && !DONE.has(r.status) ? { ...r, status: t.status } : r;
  });
  // Newest first, whatever order the read came in; a run without a start
  // time keeps its place after those with one.
  const at = (r: RunEntry) => (r.started_at ? Date.parse(r.started_at) || 0 : 0);
  merged.sort((a, b) => at(b) - at(a));
  return [...extra, ...merged];
}

// Whether a node gave anything back worth a box.
export const gaveBack = (v: unknown) =>
  v !== undefined && v !== null && v !== "" && !(typeof v === "object" && Object.keys(v as object).length === 0);

function Status({ status }: { status: string }) {
  return <span class={"run-status run-" + status} data-status={status}>{lookup("automation.status." + status) ?? status}</span>;
}

export function RunsList({ workflowId, workflow }: { workflowId?: string; workflow?: Workflow }) {
  // What the run events said, per run, since the page opened.
  const told = useRef(new Map<string, RunEntry>());
  const live = useLive(
    () => api.get<{ runs: RunEntry[] }>("/api/runs" + (workflowId ? "?workflow_id=" + encodeURIComponent(workflowId) : ""))
      .then((a) => mergeRuns((a.runs || []).filter((r) => r && typeof r.id === "string"), told.current)),
    [workflowId],
  );
  const [waits, setWaits] = useState<Record<string, Waiting>>({});
  useEvents(globalStream(), ["workflow.run.started", "workflow.run.waiting", "workflow.run.finished"], (d: any, type) => {
    if (type === "workflow.run.waiting" && d?.run_id) setWaits((w) => ({ ...w, [d.run_id]: { node: d.node, deadline: d.deadline } }));
    if (typeof d?.run_id !== "string" || (workflowId && d.workflow_id !== workflowId)) return;
    const listed = live.state === "live" ? live.data.find((r) => r.id === d.run_id) : undefined;
    const known = told.current.get(d.run_id) || listed;
    told.current.delete(d.run_id);
    told.current.set(d.run_id, runFromEvent(known, type, d));
    if (live.state === "live") live.set(mergeRuns(live.data.filter((r) => r.id !== d.run_id || listed), told.current));
    // A start is read again for the record (and, in the list of all runs,
    // the name of its workflow).
    if (type === "workflow.run.started" || !known) live.reload();
  });
  return (
    <Show loaded={live} retry={live.reload} empty={t("automation.runs_empty")} isEmpty={(d) => !d.length}>
      {(runs) => (
        <table class="runs" id={workflowId ? "wf-run-list" : "run-list"}>
          <thead>
            <tr>
              <th>{t("automation.run")}</th>
              {!workflowId && <th>{t("automation.workflow")}</th>}
              <th>{t("automation.status")}</th>
              <th>{t("automation.trigger")}</th>
              <th>{t("automation.started")}</th>
              <th>{t("automation.finished")}</th>
            </tr>
          </thead>
          <tbody>
            {runs.map((r) => {
              const wait = waits[r.id];
              const waitNode = wait && workflow?.nodes.find((n) => n.id === wait.node);
              return (
                <tr key={r.id} data-run={r.id} data-status={r.status}>
                  <td data-label={t("automation.run")}><a href={"#" + path("/workflows/runs", r.workflow_id, r.id)} dir="ltr">{r.id}</a></td>
                  {!workflowId && <td dir="auto" data-label={t("automation.workflow")}>{r.workflow_name || r.workflow_id}</td>}
                  <td data-label={t("automation.status")}>
                    <Status status={r.status} />
                    {r.status === "waiting" && wait && (
                      <span class="muted"> {t("automation.waits_for", { node: waitNode?.label || wait.node, deadline: isolate(formatDateTime(wait.deadline)) })}</span>
                    )}
                    {r.error && <span class="state-error" dir="auto"> {r.error}</span>}
                  </td>
                  <td data-label={t("automation.trigger")}>{triggerLabel(r.trigger)}</td>
                  <td data-label={t("automation.started")}><When at={r.started_at} /></td>
                  <td data-label={t("automation.finished")}><When at={r.finished_at} /></td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </Show>
  );
}

export function RunsView() {
  return (
    <main id="main" tabIndex={-1} class="page" aria-labelledby="runs-title">
      <h1 id="runs-title">{t("automation.runs")}</h1>
      <RunsList />
    </main>
  );
}

const show = (v: unknown) => (typeof v === "string" ? v : JSON.stringify(v, null, 2));

function waitsFor(node: Workflow["nodes"][number] | undefined): string {
  if (!node) return "";
  const e = (node.extra || {}) as Record<string, unknown>;
  if (node.kind === "wait.delay") return t("automation.wait_delay", { secs: show(e.delay_secs ?? e.delay ?? e.timeout_secs ?? 3600) });
  return t("automation.wait_reply", { channel: show(e.channel || t("automation.any")), peer: show(e.peer || "${peer}"), pattern: show(e.pattern || t("automation.any")) });
}

export function RunView({ params }: { params: Record<string, string> }) {
  const { wf, rid } = params;
  const live = useLive(async () => {
    const { run } = await api.get<{ run: RunEntry }>(path("/api/runs", wf, rid));
    const { report } = await api.get<{ report: string }>(path("/api/runs", wf, rid, "report"));
    // The workflow's nodes tell what each hop was given.
    let doc: Workflow | null = null;
    try {
      const listed = await api.get<{ runs: RunEntry[] }>("/api/runs");
      const ws = listed.runs.find((r) => r.id === rid)?.workspace;
      if (ws) doc = (await api.get<{ workflow: Workflow }>(workspacePath(ws, "workflows", wf))).workflow;
    } catch {
      doc = null;
    }
    return { run, report, doc };
  }, [wf, rid]);
  useEvents(globalStream(), ["workflow.run.waiting", "workflow.run.finished", "workflow.run.started"], (d: any) => {
    if (d?.run_id === rid) live.reload();
  });
  return (
    <main id="main" tabIndex={-1} class="page" aria-labelledby="run-title">
      <h1 id="run-title" dir="ltr">{wf} · {rid}</h1>
      <Show loaded={live} retry={live.reload}>
        {({ run, report, doc }) => {
          const last = run.hops?.[run.hops.length - 1];
          const waitNode = run.status === "waiting" && last ? doc?.nodes.find((n) => n.id === last.node) : undefined;
          return (
            <div id="run-detail" data-status={run.status}>
              <p>
                <Status status={run.status} /> · {triggerLabel(run.trigger)} · <When at={run.started_at} />{run.finished_at && <> – <When at={run.finished_at} /></>}
              </p>
              {run.error && <p class="state-error" role="alert" dir="auto">{run.error}</p>}
              {run.status === "waiting" && last && (
                <p class="notice" id="run-waiting">{t("automation.waiting_at", { node: last.node })} {waitsFor(waitNode)}</p>
              )}
              <h2>{t("automation.hops")}</h2>
              <ol class="hops">
                {(run.hops || []).map((h, i) => {
                  const node = doc?.nodes.find((n) => n.id === h.node);
                  const result = run.context?.[h.node + ".result"];
                  const transcript = run.transcripts?.[h.node];
                  return (
                    <li key={i} data-node={h.node}>
                      <strong dir="ltr">{h.node}</strong> <span class="muted">{node?.kind || ""} → {h.route} · <When at={h.at} /></span>
                      {node?.extra && Object.keys(node.extra).length > 0 && (
                        <details><summary>{t("automation.node_input")}</summary><pre dir="auto">{show(node.extra)}</pre></details>
                      )}
                      {gaveBack(result) && (
                        <details open><summary>{t("automation.node_output")}</summary><pre class="node-output" dir="auto">{show(result)}</pre></details>
                      )}
                      {transcript && transcript.length > 0 && (
                        <details><summary>{t("automation.transcript")}</summary><pre dir="auto">{show(transcript)}</pre></details>
                      )}
                    </li>
                  );
                })}
              </ol>
              <details>
                <summary>{t("automation.context")}</summary>
                <pre dir="auto">{show(run.context || {})}</pre>
              </details>
              <h2>{t("automation.report")}</h2>
              {report ? <pre id="run-report" class="report" dir="auto">{report}</pre> : <p class="muted">{t("automation.no_report")}</p>}
            </div>
          );
        }}
      </Show>
    </main>
  );
}
