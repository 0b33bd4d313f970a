// Picks a file or folder inside a workspace's folder and hands back its path
// relative to that folder, as the file steps of a workflow take it. The
// dialog never goes above the workspace's folder. It opens where the field's
// path is: at that folder, or at the folder holding that file.
import { useRef, useState } from "preact/hooks";
import { api } from "../api/client";
import { t } from "../i18n";
import { guarded } from "../shell/alert";
import { Dialog } from "../shell/Dialog";

interface Entry { name: string; path: string; type: string }

// The path of "full" relative to "root", or null when it is not inside it.
export function relativeTo(root: string, full: string): string | null {
  const base = root.replace(/[/\\]+$/, "");
  if (full === base) return "";
  if (!full.startsWith(base + "/") && !full.startsWith(base + "\\")) return null;
  return full.slice(base.length + 1);
}

// The folders inside "root" the picker may open at for the field's path
// ("from", relative to root or absolute inside it), nearest first; none for
// a path outside root or one that climbs out of it.
export function openingFolders(root: string, from: string): string[] {
  const base = root.replace(/[/\\]+$/, "");
  let rel: string | null = from.trim();
  if (/^([/\\]|[A-Za-z]:)/.test(rel)) rel = relativeTo(base, rel);
  if (!rel) return [];
  const parts = rel.split(/[/\\]+/).filter((p) => p && p !== ".");
  if (!parts.length || parts.includes("..")) return [];
  const out: string[] = [];
  for (let n = parts.length; n > 0; n--) out.push(base + "/" + parts.slice(0, n).join("/"));
  return out.slice(0, 2);
}

// "only": "folder" lists and picks folders alone, "file" picks files alone
// (folders are there to go into); by default either.
export function FilePicker({ root, onPick, from, only }: {
  root: string; onPick: (relative: string) => void; from?: string; only?: "folder" | "file";
}) {
  const [at, setAt] = useState<{ path: string; entries: Entry[] } | null>(null);
  const [error, setError] = useState("");
  const button = useRef<HTMLButtonElement>(null);
  const browse = async (where: string) => {
    setError("");
    try {
      const answer = await api.get<{ path: string; entries: Entry[] }>("/api/directories/browse?path=" + encodeURIComponent(where));
      const entries = [...(answer.entries || [])].filter((e) => only !== "folder" || e.type === "folder").sort((a, b) => (a.type === b.type ? a.name.localeCompare(b.name) : a.type === "folder" ? -1 : 1));
      setAt({ path: answer.path, entries });
    } catch (err) {
      setError((err as Error).message);
    }
  };
  const open = guarded(async () => {
    // The listing of folders answers a missing one as empty: the folder
    // listing says whether the field's folder is there.
    for (const folder of openingFolders(root, from || "")) {
      const there = await api.get("/api/fs/list?path=" + encodeURIComponent(folder)).then(() => true, () => false);
      if (there) return browse(folder);
    }
    return browse(root);
  });
  const close = () => setAt(null);
  const here = at ? relativeTo(root, at.path) : null;
  const choose = (full: string) => {
    const rel = relativeTo(root, full);
    if (rel === null) return;
    onPick(rel);
    close();
  };
  return (
    <>
      <button type="button" class="pick-file" ref={button} disabled={!root} onClick={open}>{t("automation.pick_in_workspace")}</button>
      {(at || error) && (
        <Dialog class="file-picker" label={t("automation.pick_in_workspace")} opener={button.current} onClose={() => { setAt(null); setError(""); }}>
          {error && <p class="state-error" dir="auto">{error}</p>}
          {at && <p dir="ltr" class="muted folder-at">{here ? here : "."}</p>}
          <div class="row">
            {at && here && (
              <button type="button" onClick={() => browse(at.path.replace(/[/\\][^/\\]+[/\\]?$/, "") || root)}>{t("automation.pick_up")}</button>
            )}
            {at && here && only !== "file" && <button type="button" class="primary" onClick={() => choose(at.path)}>{t("automation.pick_this_folder")}</button>}
            <button type="button" onClick={() => { setAt(null); setError(""); }}>{t("automation.cancel")}</button>
          </div>
          {at && (
            <ul class="folders">
              {at.entries.map((e) => (
                <li key={e.path} data-type={e.type}>
                  <button type="button" class="link" dir="auto" onClick={() => (e.type === "folder" ? browse(e.path) : choose(e.path))}>
                    {e.type === "folder" ? e.name + "/" : e.name}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </Dialog>
      )}
    </>
  );
}
