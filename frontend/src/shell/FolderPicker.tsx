// The folder picker every field that holds a folder offers beside it.
import { useRef, useState } from "preact/hooks";
import { api } from "../api/client";
import { t } from "../i18n";
import { guarded } from "./alert";
import { Dialog } from "./Dialog";

interface Entry {
  name: string;
  path: string;
  type: string;
}

// Browses the manager's folders in a dialog and hands back the one chosen.
// It opens at the folder already in the field ("from"), or at the home
// folder when the field is empty or names no folder the manager can list.
// A field the page does not keep in its state passes a reader of its value.
export function FolderPicker({ onPick, from, id }: { onPick: (path: string) => void; from?: string | (() => string); id?: string }) {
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
    const field = ((typeof from === "function" ? from() : from) || "").trim();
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
      <button type="button" id={id} class="pick-folder" ref={button} onClick={start}>
        {t("shell.folder.browse")}
      </button>
      {open && (
        <Dialog class="folder-picker" label={t("shell.folder.browse")} opener={button.current} onClose={() => setOpen(false)}>
          {error && <p class="state-error" dir="auto">{error}</p>}
          {at && <p dir="ltr" class="muted folder-at">{at.path}</p>}
          <div class="row">
            {at && <button type="button" onClick={() => browse(parent)}>{t("shell.folder.up")}</button>}
            {at && (
              <button type="button" class="primary" onClick={() => { onPick(at.path); setOpen(false); }}>
                {t("shell.folder.choose")}
              </button>
            )}
            {at && (
              <button type="button" onClick={guarded(async () => {
                const name = prompt(t("shell.folder.new_name"));
                if (!name) return;
                await api.post("/api/directories", { path: at.path, name });
                await browse(at.path);
              })}>{t("shell.folder.new")}</button>
            )}
            <button type="button" onClick={() => setOpen(false)}>{t("shell.folder.cancel")}</button>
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
