// "Files & Folders": the watched files and folders that start workflows,
// with the last event each one saw and the patterns it ignores. The manager
// does not check the paths, so the form does.
import { useState } from "preact/hooks";
import { api, path } from "../api/client";
import { t } from "../i18n";
import { guarded, showAlert } from "../shell/alert";
import { Show } from "../shell/states";
import { useEvents, useLive } from "../streams/hooks";
import { globalStream } from "../streams/hub";
import { loadWorkspaces, workspaces } from "./store";
import { formatDateTime, isolate } from "../i18n/format";

export interface Watcher {
  id: string;
  kind: string;
  title: string;
  workspace: string;
  path: string;
  interval_secs: number;
  track_new: boolean;
  track_modified: boolean;
  track_deleted: boolean;
  ignore: { pattern: string; at: string }[];
  enabled: boolean;
  last_event_at: string;
  last_event_kind: string;
  last_event_path: string;
  created_at: string;
  updated_at: string;
}

// What is wrong with a watched path, as a string key, or null: it must be
// absolute (this machine's form or a drive letter), hold no line breaks,
// NUL or ".." components, and a file is not named by a trailing separator.
export function pathProblem(kind: string, p: string): string | null {
  if (!p.trim()) return "automation.path_empty";
  if (p !== p.trim() || /[\0\r\n]/.test(p)) return "automation.path_bad";
  if (!(p.startsWith("/") || /^[A-Za-z]:[\\/]/.test(p))) return "automation.path_relative";
  if (p.split(/[\\/]/).includes("..")) return "automation.path_bad";
  if (kind === "file" && /[\\/]$/.test(p)) return "automation.path_file_slash";
  return null;
}

export function blankWatcher(): Watcher {
  return {
    id: "", kind: "folder", title: "", workspace: workspaces.value[0]?.id || "", path: "", interval_secs: 30, track_new: true,
    track_modified: true, track_deleted: false, ignore: [], enabled: true, last_event_at: "", last_event_kind: "", last_event_path: "",
    created_at: "", updated_at: "",
  };
}

function WatcherForm({ start, onDone }: { start: Watcher; onDone: () => void }) {
  const [w, setW] = useState<Watcher>(start);
  const isNew = !start.id;
  const set = (patch: Partial<Watcher>) => setW({ ...w, ...patch });
  const problem = w.path ? pathProblem(w.kind, w.path) : null;
  const submit = guarded(async (ev: Event) => {
    ev.preventDefault();
    const bad = pathProblem(w.kind, w.path);
    if (bad) throw new Error(t(bad));
    const id = w.id.trim() || "fs-" + Math.random().toString(16).slice(2, 10);
    await api.put("/api/fs-inputs", { ...w, id, title: w.title.trim() || w.path });
    showAlert("");
    onDone();
  });
  return (
    <form class="card" id="watch-form" onSubmit={submit}>
      <h2>{isNew ? t("automation.watch_new") : t("automation.watch_edit", { title: start.title || start.path })}</h2>
      <label>{t("automation.channel_title")} <input name="title" dir="auto" value={w.title} onInput={(e) => set({ title: (e.target as HTMLInputElement).value })} /></label>
      <label>{t("automation.watch_kind")}{" "}
        <select name="kind" value={w.kind} onChange={(e) => set({ kind: (e.target as HTMLSelectElement).value })}>
          <option value="folder">{t("automation.watch_folder")}</option>
          <option value="file">{t("automation.watch_file")}</option>
        </select>
      </label>
      <label>{t("automation.workspace")}{" "}
        <select name="workspace" value={w.workspace} onChange={(e) => set({ workspace: (e.target as HTMLSelectElement).value })}>
          <option value="">—</option>
          {workspaces.value.map((s) => <option value={s.id} key={s.id}>{s.name || s.id}</option>)}
        </select>
      </label>
      <label>{t("automation.path")}{" "}
        <input name="path" dir="ltr" required value={w.path} aria-invalid={!!problem} aria-describedby="watch-path-problem"
          onInput={(e) => set({ path: (e.target as HTMLInputElement).value })} />
      </label>
      {problem && <p id="watch-path-problem" class="state-error">{t(problem)}</p>}
      <label>{t("automation.interval")}{" "}
        <input name="interval_secs" type="number" min={1} value={w.interval_secs} onInput={(e) => set({ interval_secs: Math.max(1, Number((e.target as HTMLInputElement).value) | 0) })} />
      </label>
      {(["track_new", "track_modified", "track_deleted", "enabled"] as const).map((k) => (
        <label class="check" key={k}>
          <input type="checkbox" name={k} checked={w[k]} onChange={(e) => set({ [k]: (e.target as HTMLInputElement).checked } as Partial<Watcher>)} /> {t("automation." + k)}
        </label>
      ))}
      <div class="row">
        <button type="submit" class="primary" id="watch-save">{t("automation.save_channel")}</button>
        <button type="button" onClick={onDone}>{t("automation.cancel")}</button>
      </div>
    </form>
  );
}

function Patterns({ w, onChange }: { w: Watcher; onChange: () => void }) {
  const [pattern, setPattern] = useState("");
  const base = path("/api/fs-inputs", w.id, "ignore");
  return (
    <div>
      {w.ignore.length > 0 && (
        <ul class="patterns">
          {w.ignore.map((p) => (
            <li key={p.pattern}>
              <code dir="ltr">{p.pattern}</code>{" "}
              <button type="button" class="icon" aria-label={t("automation.pattern_remove", { pattern: p.pattern })} onClick={guarded(async () => {
                await api.del(base + "/" + encodeURIComponent(p.pattern));
                onChange();
              })}>×</button>
            </li>
          ))}
        </ul>
      )}
      <form class="row" onSubmit={guarded(async (ev: Event) => {
        ev.preventDefault();
        await api.post(base, { pattern });
        setPattern("");
        onChange();
      })}>
        <input dir="ltr" aria-label={t("automation.pattern_add")} placeholder="*.tmp" value={pattern} onInput={(e) => setPattern((e.target as HTMLInputElement).value)} />
        <button type="submit">{t("automation.pattern_add")}</button>
        {w.ignore.length > 0 && (
          <button type="button" onClick={guarded(async () => {
            await api.del(base);
            onChange();
          })}>{t("automation.patterns_clear")}</button>
        )}
      </form>
    </div>
  );
}

export function WatchedView() {
  const live = useLive(async () => {
    await loadWorkspaces().catch(() => []);
    return (await api.get<{ inputs: Watcher[] }>("/api/fs-inputs")).inputs || [];
  }, []);
  useEvents(globalStream(), ["fs.inputs.updated"], () => live.reload());
  const [editing, setEditing] = useState<Watcher | null>(null);
  const done = () => {
    setEditing(null);
    live.reload();
  };
  return (
    <main id="main" tabIndex={-1} class="page" aria-labelledby="watched-title">
      <h1 id="watched-title">{t("automation.files")}</h1>
      {editing ? (
        <WatcherForm key={editing.id || "new"} start={editing} onDone={done} />
      ) : (
        <button type="button" id="watch-new" class="primary" onClick={() => setEditing(blankWatcher())}>{t("automation.watch_new")}</button>
      )}
      <Show loaded={live} retry={live.reload} empty={t("automation.watched_empty")} isEmpty={(d) => !d.length}>
        {(list) => (
          <ul id="watch-list" class="cards">
            {list.map((w) => (
              <li key={w.id} class="card" data-id={w.id}>
                <h2 dir="auto">{w.title || w.path}</h2>
                <p class="muted">
                  {w.kind === "file" ? t("automation.watch_file") : t("automation.watch_folder")} · <span dir="ltr">{w.path}</span> ·{" "}
                  {t("automation.every", { secs: w.interval_secs })}
                  {w.workspace ? " · " + (workspaces.value.find((s) => s.id === w.workspace)?.name || w.workspace) : ""}
                  {w.enabled ? "" : " · " + t("automation.disabled")}
                </p>
                <p class="muted">
                  {[w.track_new && t("automation.track_new"), w.track_modified && t("automation.track_modified"), w.track_deleted && t("automation.track_deleted")].filter(Boolean).join(", ")}
                </p>
                <p class="last-event">
                  {w.last_event_at ? t("automation.last_event", { kind: w.last_event_kind, path: w.last_event_path, at: isolate(formatDateTime(w.last_event_at)) }) : t("automation.no_event")}
                </p>
                <Patterns w={w} onChange={live.reload} />
                <div class="row">
                  <button type="button" onClick={() => setEditing(w)}>{t("automation.edit")}</button>
                  <button type="button" onClick={guarded(async () => {
                    if (!confirm(t("automation.watch_delete_confirm", { title: w.title || w.path }))) return;
                    await api.del(path("/api/fs-inputs", w.id));
                    live.reload();
                  })}>{t("automation.delete")}</button>
                </div>
              </li>
            ))}
          </ul>
        )}
      </Show>
    </main>
  );
}
