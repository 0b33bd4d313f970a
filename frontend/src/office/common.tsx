// Small pieces the office's screens share: a titled page, a folder picker
// over the manager's folder listing, and the reading of the workspaces of
// the current company.
import type { ComponentChildren } from "preact";
import { useState } from "preact/hooks";
import { api } from "../api/client";
import { t } from "../i18n";
import { guarded } from "../shell/alert";

export function Page({ title, id, children }: { title: string; id: string; children: ComponentChildren }) {
  return (
    <main id="main" tabIndex={-1} class={"page office " + id} aria-labelledby={id + "-title"}>
      <h1 id={id + "-title"}>{title}</h1>
      {children}
    </main>
  );
}

export interface Workspace {
  id: string;
  name: string;
  path: string;
  company_id: string;
  builtin?: boolean;
  created_at?: string;
  updated_at?: string;
}

export const readWorkspaces = () => api.get<Workspace[]>("/api/workspaces").then((l) => (Array.isArray(l) ? l : []));

interface Entry {
  name: string;
  path: string;
  type: string;
}

// Browses the manager's folders and hands back the one chosen.
export function FolderPicker({ onPick }: { onPick: (path: string) => void }) {
  const [open, setOpen] = useState(false);
  const [at, setAt] = useState<{ path: string; entries: Entry[] } | null>(null);
  const [error, setError] = useState("");
  const browse = async (where: string) => {
    setError("");
    try {
      const answer = await api.get<{ path: string; entries: Entry[] }>("/api/directories/browse?path=" + encodeURIComponent(where));
      setAt({ path: answer.path, entries: (answer.entries || []).filter((e) => e.type === "folder") });
    } catch (err) {
      setError((err as Error).message);
    }
  };
  const start = guarded(async () => {
    setOpen(true);
    const home = await api.get<{ home: string }>("/api/paths/home");
    await browse(home.home || "/");
  });
  if (!open)
    return (
      <button type="button" class="pick-folder" onClick={start}>
        {t("office.folder.browse")}
      </button>
    );
  const parent = at ? at.path.replace(/[/\\][^/\\]+[/\\]?$/, "") || "/" : "/";
  return (
    <div class="folder-picker card" role="dialog" aria-label={t("office.folder.browse")}>
      {error && <p class="state-error" dir="auto">{error}</p>}
      {at && (
        <>
          <p dir="ltr" class="muted">{at.path}</p>
          <div class="row">
            <button type="button" onClick={() => browse(parent)}>{t("office.folder.up")}</button>
            <button type="button" class="primary" onClick={() => { onPick(at.path); setOpen(false); }}>
              {t("office.folder.choose")}
            </button>
            <button type="button" onClick={guarded(async () => {
              const name = prompt(t("office.folder.new_name"));
              if (!name) return;
              await api.post("/api/directories", { path: at.path, name });
              await browse(at.path);
            })}>{t("office.folder.new")}</button>
            <button type="button" onClick={() => setOpen(false)}>{t("office.cancel")}</button>
          </div>
          <ul class="folders">
            {at.entries.map((e) => (
              <li key={e.path}>
                <button type="button" class="link" dir="auto" onClick={() => browse(e.path)}>{e.name}</button>
              </li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}

// A text field bound to one key of a draft record.
export function Text({ label, value, onInput, area, name, dir }: {
  label: string; value: string; onInput: (v: string) => void; area?: boolean; name?: string; dir?: "ltr" | "rtl" | "auto";
}) {
  return (
    <label class="field">
      <span>{label}</span>
      {area ? (
        <textarea name={name} dir={dir || "auto"} value={value} onInput={(e) => onInput((e.target as HTMLTextAreaElement).value)} />
      ) : (
        <input name={name} dir={dir || "auto"} value={value} onInput={(e) => onInput((e.target as HTMLInputElement).value)} />
      )}
    </label>
  );
}

export function Check({ label, checked, onChange, name }: { label: string; checked: boolean; onChange: (v: boolean) => void; name?: string }) {
  return (
    <label class="check">
      <input type="checkbox" name={name} checked={checked} onChange={(e) => onChange((e.target as HTMLInputElement).checked)} /> {label}
    </label>
  );
}
