// The git view of the open folder: working-folder status, the branch graph,
// the recent commits and the files each changed, and a restore of the
// folder to a commit after a preview of what it would touch. Outside a
// repository it shows that there is none, not an error.
import { useEffect, useRef, useState } from "preact/hooks";
import { api } from "../api/client";
import { t } from "../i18n";
import { guarded, showAlert } from "../shell/alert";
import { Show } from "../shell/states";
import { Dialog } from "../shell/Dialog";
import { useLive } from "../streams/hooks";
import { When } from "../i18n/Stamp";

interface Change { rel: string; code: string; path?: string }
interface Commit { hash: string; short: string; date: string; subject: string }
interface Segment { index: number; generation: number; ref: string; commits: Commit[] }
interface Preview { ok: boolean; repo: boolean; error?: string; is_head: boolean; commits_after: number; dirty: Change[]; lost: Change[] }

const q = (route: string, params: Record<string, string>) => "/api/fs/" + route + "?" + new URLSearchParams(params).toString();

function Changes({ list, id }: { list: Change[]; id?: string }) {
  return (
    <ul class="git-changes" id={id}>
      {list.map((c) => (
        <li key={c.code + c.rel} data-rel={c.rel}><code>{c.code}</code> <span dir="ltr">{c.rel}</span></li>
      ))}
    </ul>
  );
}

export function GitPanel({ folder, stamp, onRestored }: { folder: string; stamp: number; onRestored: () => void }) {
  const live = useLive(async () => {
    const [status, branches, log] = await Promise.all([
      api.get<{ repo: boolean; root: string; status: Change[] }>(q("git-status", { path: folder })),
      api.get<{ repo: boolean; current_branch: string; branches: { name: string; head: string }[]; segments: Segment[] }>(q("git-branches", { path: folder })),
      api.get<{ repo: boolean; commits: Commit[] }>(q("git-log", { path: folder })),
    ]);
    return { status, branches, log };
  }, [folder]);
  // A change in the folder reads again without blanking the view.
  const firstStamp = useRef(stamp);
  useEffect(() => {
    if (stamp !== firstStamp.current) live.reload();
  }, [stamp]);
  const [open, setOpen] = useState<string | null>(null);
  const [files, setFiles] = useState<Change[] | null>(null);
  const [preview, setPreview] = useState<{ commit: Commit; answer: Preview; opener: HTMLElement | null } | null>(null);
  const [refusal, setRefusal] = useState("");
  const showCommit = guarded(async (c: Commit) => {
    setOpen(c.hash);
    setPreview(null);
    const answer = await api.get<{ files: Change[] }>(q("git-commit-files", { path: folder, commit: c.hash }));
    setFiles(answer.files || []);
  });
  const askRestore = guarded(async (c: Commit, opener: HTMLElement | null) => {
    const answer = await api.get<Preview>(q("git-restore-preview", { path: folder, commit: c.hash }));
    setRefusal("");
    setPreview({ commit: c, answer, opener });
  });
  return (
    <section class="card git" id="git-view" aria-labelledby="git-title">
      <h2 id="git-title">{t("automation.git")}</h2>
      <Show loaded={live} retry={live.reload}>
        {({ status, branches, log }) =>
          !status.repo ? (
            <p class="muted" id="git-none">{t("automation.git_none")}</p>
          ) : (
            <>
              <p class="muted"><span dir="ltr">{status.root}</span>{branches.current_branch ? " · " + t("automation.on_branch", { name: branches.current_branch }) : ""}</p>
              <h3>{t("automation.git_status")}</h3>
              {status.status.length ? <Changes list={status.status} id="git-status" /> : <p class="muted">{t("automation.git_clean")}</p>}
              {branches.segments.length > 0 && (
                <>
                  <h3>{t("automation.branches")}</h3>
                  <ol class="git-graph" id="git-graph">
                    {branches.segments.map((s) => (
                      <li key={s.index} style={{ marginInlineStart: Math.min(s.generation, 8) * 12 + "px" }}>
                        <strong dir="ltr">{s.ref || "·"}</strong> <span class="muted">{t("automation.commit_count", { count: s.commits.length })}</span>
                      </li>
                    ))}
                  </ol>
                </>
              )}
              <h3>{t("automation.history")}</h3>
              <ol class="git-log" id="git-log">
                {log.commits.map((c) => (
                  <li key={c.hash} data-commit={c.hash}>
                    <button type="button" class="link" onClick={() => showCommit(c)}><code>{c.short}</code></button>{" "}
                    <When class="muted" at={c.date} show="date" /> <span dir="auto">{c.subject}</span>{" "}
                    <button type="button" class="git-restore-ask" onClick={(e) => askRestore(c, e.currentTarget as HTMLElement)}>{t("automation.restore")}</button>
                    {open === c.hash && files && <Changes list={files} />}
                  </li>
                ))}
              </ol>
              {preview && (
                <Dialog id="git-preview" labelledBy="git-preview-title" opener={preview.opener} onClose={() => setPreview(null)}>
                  <h3 id="git-preview-title">{t("automation.restore_to", { commit: preview.commit.short })}</h3>
                  {!preview.answer.ok ? (
                    <p class="state-error" dir="auto">{preview.answer.error}</p>
                  ) : (
                    <>
                      <p>{preview.answer.is_head ? t("automation.restore_head") : t("automation.restore_after", { count: preview.answer.commits_after })}</p>
                      <h4>{t("automation.restore_dirty")}</h4>
                      {preview.answer.dirty.length ? <Changes list={preview.answer.dirty} id="git-preview-dirty" /> : <p class="muted">{t("automation.none")}</p>}
                      <h4>{t("automation.restore_lost")}</h4>
                      {preview.answer.lost.length ? <Changes list={preview.answer.lost} id="git-preview-lost" /> : <p class="muted">{t("automation.none")}</p>}
                    </>
                  )}
                  {refusal && <p class="state-error" role="alert" dir="auto">{refusal}</p>}
                  <div class="row">
                    {preview.answer.ok && (
                      <button type="button" class="primary" id="git-restore" onClick={async () => {
                        // A refusal is shown in the dialog, where the eye is.
                        setRefusal("");
                        try {
                          await api.post("/api/fs/git-restore", { path: folder, commit: preview.commit.hash });
                        } catch (err) {
                          setRefusal((err as Error).message || String(err));
                          return;
                        }
                        setPreview(null);
                        showAlert("");
                        live.reload();
                        onRestored();
                      }}>{t("automation.restore_confirm")}</button>
                    )}
                    <button type="button" class="git-cancel" onClick={() => setPreview(null)}>{t("automation.cancel")}</button>
                  </div>
                </Dialog>
              )}
            </>
          )
        }
      </Show>
    </section>
  );
}
