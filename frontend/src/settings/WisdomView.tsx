// Learned rules: the proposals filed from the user's corrections (filter by
// status; approve, reject, dismiss; clear all), clearing the noted
// corrections, and the revisions of applied changes, newest first, each
// revertible once.
import { useState } from "preact/hooks";
import { t } from "../i18n";
import { api, path } from "../api/client";
import { guarded, showAlert } from "../shell/alert";
import { Show } from "../shell/states";
import { useEvents, useLive } from "../streams/hooks";
import { globalStream } from "../streams/hub";
import { Page, Note } from "./Page";
import { When } from "../i18n/Stamp";

interface Proposal {
  id: string;
  kind: string;
  title: string;
  summary: string;
  artifact: string;
  occurrences: number;
  status: string;
  staff: string | null;
  action: string;
  target: string | null;
  created_at: string;
}
interface Revision {
  id: string;
  proposal_id: string;
  kind: string;
  action: string;
  target_path: string | null;
  summary: string;
  at: string;
  reverted: boolean;
}

const STATUSES = ["", "pending", "approved", "rejected", "dismissed"];

export function WisdomView() {
  const [status, setStatus] = useState("pending");
  const proposals = useLive(
    () => api.get<{ proposals: Proposal[]; pending: number }>("/api/wisdom/proposals" + (status ? "?status=" + encodeURIComponent(status) : "")),
    [status],
  );
  const revisions = useLive(() => api.get<{ revisions: Revision[] }>("/api/wisdom/revisions"), []);
  const [note, setNote] = useState("");
  const reload = () => {
    proposals.reload();
    revisions.reload();
  };
  useEvents(globalStream(), ["wisdom.proposal.new"], () => reload());
  const act = (fn: () => Promise<string>) =>
    guarded(async () => {
      try {
        setNote(await fn());
        showAlert("");
      } finally {
        reload();
      }
    });
  return (
    <Page id="wisdom-view" title={t("settings.wisdom.title")}>
      <div class="row">
        <label>
          {t("settings.wisdom.filter")}{" "}
          <select id="wisdom-status" value={status} onChange={(e) => setStatus((e.target as HTMLSelectElement).value)}>
            {STATUSES.map((s) => <option value={s} key={s}>{t("settings.wisdom.status." + (s || "all"))}</option>)}
          </select>
        </label>
        {proposals.state === "live" && <span class="badge" id="wisdom-pending">{t("settings.wisdom.pending", { count: proposals.data.pending })}</span>}
        <button type="button" id="wisdom-clear"
          onClick={act(async () => {
            if (!confirm(t("settings.wisdom.clear_confirm"))) return "";
            await api.del("/api/wisdom/proposals");
            return t("settings.wisdom.cleared");
          })}>
          {t("settings.wisdom.clear")}
        </button>
        <button type="button" id="wisdom-clear-corrections"
          onClick={act(async () => {
            await api.del("/api/wisdom/corrections");
            return t("settings.wisdom.corrections_cleared");
          })}>
          {t("settings.wisdom.clear_corrections")}
        </button>
      </div>
      <Note text={note} />
      <h2>{t("settings.wisdom.proposals")}</h2>
      <Show loaded={proposals} retry={proposals.reload} empty={t("settings.wisdom.empty")} isEmpty={(d) => !d?.proposals?.length}>
        {(d) => (
          <div id="proposals">
            {d.proposals.map((p) => {
              const base = path("/api/wisdom/proposals", p.id);
              return (
                <article class="card proposal" data-id={p.id} data-status={p.status} key={p.id}>
                  <h3 dir="auto">{p.title}</h3>
                  <p class="muted">
                    {t("settings.wisdom.kind." + p.kind)} · {t("settings.wisdom.action." + p.action)}
                    {p.target && <span dir="auto"> · {p.target}</span>}
                    {p.staff && <span dir="auto"> · {p.staff}</span>} · {t("settings.wisdom.seen", { count: p.occurrences })}
                    {" · "}<span class="badge">{t("settings.wisdom.status." + p.status)}</span>
                  </p>
                  <p dir="auto">{p.summary}</p>
                  <details>
                    <summary>{t("settings.wisdom.artifact")}</summary>
                    <pre dir="auto">{p.artifact}</pre>
                  </details>
                  <div class="row">
                    {p.status === "pending" && (
                      <button type="button" class="approve"
                        onClick={act(async () => (await api.post<{ summary?: string }>(base + "/approve"))?.summary || "")}>
                        {t("settings.wisdom.approve")}
                      </button>
                    )}
                    <button type="button" class="reject" onClick={act(async () => (await api.post(base + "/reject"), t("settings.wisdom.rejected")))}>
                      {t("settings.wisdom.reject")}
                    </button>
                    <button type="button" class="dismiss" onClick={act(async () => (await api.post(base + "/dismiss"), t("settings.wisdom.dismissed")))}>
                      {t("settings.wisdom.dismiss")}
                    </button>
                  </div>
                </article>
              );
            })}
          </div>
        )}
      </Show>
      <h2>{t("settings.wisdom.revisions")}</h2>
      <Show loaded={revisions} retry={revisions.reload} empty={t("settings.wisdom.no_revisions")} isEmpty={(d) => !d?.revisions?.length}>
        {(d) => (
          <ul id="revisions" class="plain-list">
            {d.revisions.map((r) => (
              <li key={r.id} data-id={r.id} data-reverted={String(r.reverted)}>
                <span dir="auto">{r.summary}</span> <When class="muted" at={r.at} />{" "}
                {r.reverted ? (
                  <span class="badge">{t("settings.wisdom.reverted")}</span>
                ) : (
                  <button type="button" class="revert"
                    onClick={act(async () => (await api.post<{ revision?: Revision }>(path("/api/wisdom/revisions", r.id) + "/revert"))?.revision?.summary || "")}>
                    {t("settings.wisdom.revert")}
                  </button>
                )}
              </li>
            ))}
          </ul>
        )}
      </Show>
    </Page>
  );
}
