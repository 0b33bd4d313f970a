// Small pieces the office's screens share: a titled page, a folder picker
// over the manager's folder listing, and the reading of the workspaces of
// the current company.
import type { ComponentChildren } from "preact";
import { useRef, useState } from "preact/hooks";
import { api } from "../api/client";
import { t } from "../i18n";
import { guarded } from "../shell/alert";
import { Dialog } from "../shell/Dialog";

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

// Browses the manager's folders in a dialog and hands back the one chosen.
// It opens at the folder already in the field ("from"), or at the home
// folder when the field is empty or names no folder the manager can list.
export function FolderPicker({ onPick, from }: { onPick: (path: string) => void; from?: string }) {
  const [open, setOpen] = useState(false);
  const [at, setAt] = useState<{ path: string; entries: Entry[] } | null>(null);
  const [error, setError] = useState("");
  const button = useRef<HTMLButtonElement>(null);
  const list = async (where: string) => {
    const answer = await api.get<{ path: string; entries: Entry[] }>("/api/directories/browse?path=" + encodeURIComponent(where));
    return { path: answer.path, entries: (answer.entries || []).filter((e) => e.type === "folder") };
  };
  const browse = async (where: string) => {
    setError("");
    try {
      setAt(await list(where));
    } catch (err) {
      setError((err as Error).message);
    }
  };
  const start = guarded(async () => {
    setError("");
    setAt(null);
    const field = (from || "").trim();
    let first: { path: string; entries: Entry[] } | null = null;
    // The browse listing answers a missing folder as an empty one: the
    // folder listing tells whether the field's folder is there.
    if (field)
      first = await api.get("/api/fs/list?path=" + encodeURIComponent(field)).then(() => list(field), () => null).catch(() => null);
    if (!first) {
      const home = await api.get<{ home: string }>("/api/paths/home");
      try {
        first = await list(home.home || "/");
      } catch (err) {
        setError((err as Error).message);
      }
    }
    setAt(first);
    setOpen(true);
  });
  const parent = at ? at.path.replace(/[/\\][^/\\]+[/\\]?$/, "") || "/" : "/";
  return (
    <>
      <button type="button" class="pick-folder" ref={button} onClick={start}>
        {t("office.folder.browse")}
      </button>
      {open && (
        <Dialog class="folder-picker" label={t("office.folder.browse")} opener={button.current} onClose={() => setOpen(false)}>
          {error && <p class="state-error" dir="auto">{error}</p>}
          {at && <p dir="ltr" class="muted folder-at">{at.path}</p>}
          <div class="row">
            {at && <button type="button" onClick={() => browse(parent)}>{t("office.folder.up")}</button>}
            {at && (
              <button type="button" class="primary" onClick={() => { onPick(at.path); setOpen(false); }}>
                {t("office.folder.choose")}
              </button>
            )}
            {at && (
              <button type="button" onClick={guarded(async () => {
                const name = prompt(t("office.folder.new_name"));
                if (!name) return;
                await api.post("/api/directories", { path: at.path, name });
                await browse(at.path);
              })}>{t("office.folder.new")}</button>
            )}
            <button type="button" onClick={() => setOpen(false)}>{t("office.cancel")}</button>
          </div>
          {at && (
            <ul class="folders">
              {at.entries.map((e) => (
                <li key={e.path}>
                  <button type="button" class="link" dir="auto" onClick={() => browse(e.path)}>{e.name}</button>
                </li>
              ))}
            </ul>
          )}
        </Dialog>
      )}
    </>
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
