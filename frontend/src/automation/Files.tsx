// The file browser: one folder's entries (long folders draw only the rows
// in view), finding a file by a fuzzy name, reading a file as text in the
// encoding it has, editing and saving it in that encoding, new files and
// folders, rename, delete after confirmation, copy or move and paste, open
// with the system, the diff of the open file against a commit, and the git
// view of the folder. The folder is watched while it is shown.
import { useEffect, useRef, useState } from "preact/hooks";
import { api } from "../api/client";
import { t } from "../i18n";
import { formatSize } from "../i18n/format";
import { managerText } from "../i18n/manager";
import { guarded, showAlert } from "../shell/alert";
import { Show } from "../shell/states";
import { useEvents, useLive } from "../streams/hooks";
import { globalStream } from "../streams/hub";
import { writeBody } from "./encoding";
import { GitPanel } from "./Git";
import { ROW_HEIGHT, baseName, parentOf, visibleRange } from "./rows";
import { loadWorkspaces, workspaceId, workspaces } from "./store";
import { Icon } from "../shell/icons";
import { Dialog } from "../shell/Dialog";
import type { RouteProps } from "../shell/registry";
import { markdown } from "../chat/markdown";
import { openDocument } from "../chat/tabs";

export interface FsEntry { name: string; path: string; type: "folder" | "file"; size: number }

interface Opened {
  path: string;
  text: string;
  // A document of a format the converter reads: its Markdown, read
  // through a document tab (which the side panel shows too).
  document?: boolean;
  encoding: string;
  binary: boolean;
  tooLarge: boolean;
  size: number;
  modified: number;
}

const KEY = "pelunox.files.folder";
const q = (route: string, params: Record<string, string>) => "/api/fs/" + route + "?" + new URLSearchParams(params).toString();

function safeDecode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

function savedFolder(): string {
  try {
    return localStorage.getItem(KEY) || "";
  } catch {
    return "";
  }
}

export function Listing({ entries, selected, onPick, onOpen }: {
  entries: FsEntry[]; selected: string | null; onPick: (e: FsEntry) => void; onOpen: (e: FsEntry) => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [top, setTop] = useState(0);
  const [height, setHeight] = useState(600);
  useEffect(() => {
    if (box.current) setHeight(box.current.clientHeight || 600);
  }, []);
  const [first, last] = visibleRange(entries.length, top, height);
  return (
    <div ref={box} class="fb-list" id="fb-list" role="list" aria-label={t("automation.entries")} data-count={entries.length}
      onScroll={(e) => setTop((e.target as HTMLDivElement).scrollTop)}>
      <div role="presentation" style={{ height: entries.length * ROW_HEIGHT + "px", position: "relative" }}>
        {entries.slice(first, last).map((e, i) => (
          <div key={e.path} class={"fb-row" + (e.path === selected ? " selected" : "")} role="listitem" data-name={e.name} data-type={e.type}
            style={{ position: "absolute", top: (first + i) * ROW_HEIGHT + "px", insetInline: 0 }}>
            <Icon name={e.type === "folder" ? "folder" : "file"} />
            <button type="button" class="name" dir="auto" aria-current={e.path === selected ? "true" : undefined} onClick={() => onPick(e)} onDblClick={() => onOpen(e)}>{e.name}</button>
            {e.type === "file" && <span class="muted">{formatSize(Number(e.size) || 0)}</span>}
          </div>
        ))}
      </div>
    </div>
  );
}

// The formats the manager's converter reads into Markdown (a CSV file is
// read as the text it is).
const DOCUMENT = /\.(docx?|docm|odt|odp|ods|pdf|pptx?|pptm|ppsx?|ppsm|pot|rtf|epub|xlsx?|xlsm|xlsb)$/i;
export const isDocument = (path: string) => DOCUMENT.test(path);

async function readDocument(path: string): Promise<Opened> {
  let tab: any = await openDocument(path, false);
  if (tab && typeof tab.markdown !== "string" && typeof tab.text !== "string" && tab.id)
    tab = (await api.get<{ tab?: any }>("/api/tabs/" + encodeURIComponent(tab.id)))?.tab ?? tab;
  const text = String(tab?.markdown || tab?.text || "");
  return { path, text, document: true, encoding: "", binary: false, tooLarge: false, size: text.length, modified: Date.now() };
}

function DocumentView({ file }: { file: Opened }) {
  return (
    <div class="fb-document">
      <p class="muted"><span dir="ltr">{file.path}</span> · {t("automation.as_document")}</p>
      <div id="fb-document" class="md" dir="auto" dangerouslySetInnerHTML={{ __html: markdown(file.text) }} />
    </div>
  );
}

// The name of a new file or folder, or a new name for one: asked in the
// page's own dialog (in its language, modal, the focus given back), the
// manager's refusal shown in it without losing what was typed.
type Naming = { what: "file" | "folder" | "rename"; initial: string; opener: HTMLElement | null };

function NameDialog({ naming, onDone, onClose }: { naming: Naming; onDone: (name: string) => Promise<void>; onClose: () => void }) {
  const [name, setName] = useState(naming.initial);
  const [error, setError] = useState("");
  const title = t(naming.what === "file" ? "automation.new_file" : naming.what === "folder" ? "automation.new_folder" : "automation.rename");
  const label = t(naming.what === "file" ? "automation.new_file_name" : naming.what === "folder" ? "automation.new_folder_name" : "automation.rename_to");
  return (
    <Dialog id="fb-name-dialog" class="modal" labelledBy="fb-name-title" opener={naming.opener} onClose={onClose} focusFirst="#fb-name">
      <form method="dialog" onSubmit={async (ev) => {
        ev.preventDefault();
        const chosen = name.trim();
        if (!chosen) return setError(t("automation.name_needed"));
        try {
          await onDone(chosen);
          onClose();
        } catch (err) {
          setError((err as Error).message || String(err));
        }
      }}>
        <h2 id="fb-name-title">{title}</h2>
        <label class="field">
          <span>{label}</span>
          <input id="fb-name" dir="auto" value={name} autocomplete="off" spellcheck={false}
            onInput={(e) => { setName((e.target as HTMLInputElement).value); setError(""); }} />
        </label>
        {error && <p class="state-error" role="alert" dir="auto">{managerText(error)}</p>}
        <div class="row">
          <button type="submit" class="primary" id="fb-name-ok">{title}</button>
          <button type="button" id="fb-name-cancel" onClick={onClose}>{t("automation.cancel")}</button>
        </div>
      </form>
    </Dialog>
  );
}

function Editor({ file, onSaved }: { file: Opened; onSaved: () => void }) {
  const [text, setText] = useState(file.text);
  const [diff, setDiff] = useState<{ diff: string; changed: boolean; repo: boolean } | null>(null);
  const [commit, setCommit] = useState("");
  useEffect(() => {
    setText(file.text);
    setDiff(null);
  }, [file.path, file.modified]);
  if (file.tooLarge) return <p class="state-empty" id="fb-too-large">{t("automation.too_large", { size: file.size })}</p>;
  if (file.binary) return <p class="state-empty" id="fb-binary">{t("automation.binary")}</p>;
  return (
    <div class="fb-editor">
      <p class="muted"><span dir="ltr">{file.path}</span> · {file.encoding} · {t("automation.bytes", { size: file.size })}</p>
      <textarea id="fb-text" dir="auto" value={text} onInput={(e) => setText((e.target as HTMLTextAreaElement).value)} aria-label={baseName(file.path)} />
      <div class="row">
        <button type="button" id="fb-save" class="primary" disabled={text === file.text} onClick={guarded(async () => {
          await api.post("/api/fs/write", writeBody(file.path, text, file.encoding));
          showAlert("");
          onSaved();
        })}>{t("automation.save_channel")}</button>
        <input dir="ltr" aria-label={t("automation.diff_against")} placeholder="HEAD" value={commit} onInput={(e) => setCommit((e.target as HTMLInputElement).value)} />
        <button type="button" id="fb-diff" onClick={guarded(async () => {
          setDiff(await api.get(q("diff", { path: file.path, commit })));
        })}>{t("automation.diff")}</button>
      </div>
      {diff && (
        !diff.repo ? <p class="muted">{t("automation.git_none")}</p>
        : !diff.changed ? <p class="muted" id="fb-diff-none">{t("automation.no_changes")}</p>
        : (
          <pre class="diff" id="fb-diff-text" dir="ltr">
            {diff.diff.split("\n").map((line, i) => (
              <div key={i} class={line.startsWith("+") && !line.startsWith("+++") ? "add" : line.startsWith("-") && !line.startsWith("---") ? "del" : ""}>{line}</div>
            ))}
          </pre>
        )
      )}
    </div>
  );
}

export function FilesView({ params }: Partial<RouteProps> = {}) {
  // Opened at a file's path: its folder, with the file read.
  const given = params?.file ? safeDecode(params.file) : "";
  // A relative path is read from the folder shown last.
  const named = !given || given.startsWith("/") || /^[A-Za-z]:[\\/]/.test(given) || !savedFolder() ? given
    : savedFolder().replace(/[\\/]+$/, "") + "/" + given.replace(/^\.\//, "");
  const [folder, setFolder] = useState(named ? parentOf(named) : savedFolder());
  const [typed, setTyped] = useState(folder);
  const pathField = useRef<HTMLInputElement>(null);
  const [selected, setSelected] = useState<FsEntry | null>(null);
  const [opened, setOpened] = useState<Opened | null>(null);
  const [clip, setClip] = useState<{ path: string; copy: boolean } | null>(null);
  const [find, setFind] = useState("");
  const [naming, setNaming] = useState<Naming | null>(null);
  const [found, setFound] = useState<{ path: string; score?: number; kind?: string }[] | null>(null);
  const [stamp, setStamp] = useState(0);

  useEffect(() => {
    if (!named) return;
    go(parentOf(named));
    open({ path: named, type: "file" });
  }, [named]);
  // With no folder yet, the chosen workspace's folder.
  useEffect(() => {
    if (folder) return;
    loadWorkspaces().then(() => {
      const w = workspaces.value.find((s) => s.id === workspaceId.value) || workspaces.value[0];
      if (w?.path) go(w.path);
    }, () => {});
  }, []);
  const go = (p: string) => {
    setFolder(p);
    setTyped(p);
    setSelected(null);
    setFound(null);
    try {
      localStorage.setItem(KEY, p);
    } catch {
      // Kept for this visit.
    }
  };
  const live = useLive(async () => {
    if (!folder) return null;
    const answer = await api.get<{ entries: FsEntry[] }>(q("list", { path: folder }));
    return answer.entries || [];
  }, [folder]);
  // A folder that cannot be read (gone, or never there) leaves nothing of
  // the one before on screen: no file of it open, no selection, no git view.
  const unreadable = live.state === "error";
  useEffect(() => {
    if (!unreadable) return;
    setOpened(null);
    setSelected(null);
  }, [unreadable, folder]);
  // A change in the folder reads it again, keeping the rows (and the place
  // scrolled to) on screen meanwhile.
  const firstStamp = useRef(stamp);
  useEffect(() => {
    if (stamp !== firstStamp.current) live.reload();
  }, [stamp]);
  // Watched while shown; the watch is given back when the folder changes
  // or the page closes.
  useEffect(() => {
    if (!folder) return;
    api.post("/api/fs/watch", { path: folder }).catch(() => {});
    return () => {
      api.post("/api/fs/watch", { path: folder, unwatch: true }).catch(() => {});
    };
  }, [folder]);
  const pending = useRef<number | null>(null);
  useEvents(globalStream(), ["fs.changed"], (d: any) => {
    if (!folder || typeof d?.root !== "string") return;
    if (d.root !== folder && !folder.startsWith(d.root) && !d.root.startsWith(folder)) return;
    if (pending.current) return;
    pending.current = window.setTimeout(() => {
      pending.current = null;
      setStamp((s) => s + 1);
    }, 150);
  });

  const open = guarded(async (e: FsEntry | { path: string; type: string }) => {
    if (e.type === "folder") return go(e.path);
    if (isDocument(e.path)) return setOpened(await readDocument(e.path));
    const a = await api.get<any>(q("read", { path: e.path }));
    setOpened({ path: e.path, text: a.text || "", encoding: a.encoding || "utf-8", binary: !!a.binary, tooLarge: !!a.too_large, size: a.size || 0, modified: a.modified || 0 });
  });
  const refresh = () => setStamp((s) => s + 1);
  const sel = selected;
  return (
    <main id="main" tabIndex={-1} class="page" aria-labelledby="files-title">
      <h1 id="files-title">{t("automation.browser")}</h1>
      <form class="row" onSubmit={(e) => {
        e.preventDefault();
        // What the field holds now: an Enter right after typing comes before
        // the typed text is drawn into this handler.
        go((pathField.current?.value ?? typed).trim());
      }}>
        <button type="button" id="fb-up" disabled={!folder} onClick={() => go(parentOf(folder))} aria-label={t("automation.up")}>↑</button>
        <input id="fb-path" ref={pathField} dir="ltr" value={typed} aria-label={t("automation.folder")} onInput={(e) => setTyped((e.target as HTMLInputElement).value)} />
        <button type="submit">{t("automation.open")}</button>
      </form>
      <div class="row" role="toolbar" aria-label={t("automation.actions")}>
        <button type="button" id="fb-new-file" disabled={!folder}
          onClick={(e) => setNaming({ what: "file", initial: "", opener: e.currentTarget as HTMLElement })}>{t("automation.new_file")}</button>
        <button type="button" id="fb-new-folder" disabled={!folder}
          onClick={(e) => setNaming({ what: "folder", initial: "", opener: e.currentTarget as HTMLElement })}>{t("automation.new_folder")}</button>
        <button type="button" id="fb-rename" disabled={!sel}
          onClick={(e) => setNaming({ what: "rename", initial: sel!.name, opener: e.currentTarget as HTMLElement })}>{t("automation.rename")}</button>
        <button type="button" id="fb-delete" disabled={!sel} onClick={guarded(async () => {
          if (!confirm(t(sel!.type === "folder" ? "automation.delete_folder_confirm" : "automation.delete_file_confirm", { name: sel!.name }))) return;
          await api.post("/api/fs/delete", { path: sel!.path });
          if (opened?.path === sel!.path) setOpened(null);
          setSelected(null);
          refresh();
        })}>{t("automation.delete")}</button>
        <button type="button" id="fb-copy" disabled={!sel} onClick={() => setClip({ path: sel!.path, copy: true })}>{t("automation.copy")}</button>
        <button type="button" id="fb-cut" disabled={!sel} onClick={() => setClip({ path: sel!.path, copy: false })}>{t("automation.cut")}</button>
        <button type="button" id="fb-paste" disabled={!clip || !folder} title={clip ? clip.path : ""} onClick={guarded(async () => {
          await api.post(clip!.copy ? "/api/fs/copy" : "/api/fs/move", { from: clip!.path, to: folder });
          if (!clip!.copy) setClip(null);
          refresh();
        })}>{t("automation.paste")}</button>
        <button type="button" id="fb-system" disabled={!sel} onClick={guarded(async () => {
          await api.post("/api/fs/open", { path: sel!.path });
        })}>{t("automation.open_system")}</button>
      </div>
      {naming && <NameDialog naming={naming} onClose={() => setNaming(null)} onDone={async (name) => {
        if (naming.what === "file") await api.post("/api/fs/file", { path: folder, name });
        else if (naming.what === "folder") await api.post("/api/directories", { path: folder, name });
        else if (sel && name !== sel.name) {
          await api.post("/api/fs/rename", { path: sel.path, name });
          setSelected(null);
        }
        showAlert("");
        refresh();
      }} />}
      <form class="row" onSubmit={guarded(async (e: Event) => {
        e.preventDefault();
        if (!find.trim()) return setFound(null);
        const params = new URLSearchParams({ query: find.trim(), root: folder, limit: "30" });
        const answer = await api.get<{ path: string; type: string; score: number }[]>("/api/find/file?" + params.toString());
        setFound((Array.isArray(answer) ? answer : []).map((r) => ({ path: r.path, score: r.score, kind: r.type })));
      })}>
        <input id="fb-find" dir="auto" aria-label={t("automation.find")} placeholder={t("automation.find")} value={find} onInput={(e) => setFind((e.target as HTMLInputElement).value)} />
        <button type="submit">{t("automation.find_go")}</button>
      </form>
      {found && (
        <ul id="fb-found" class="cards">
          {found.length ? found.map((f) => {
            const full = f.path.startsWith("/") || /^[A-Za-z]:/.test(f.path) ? f.path : folder.replace(/[\\/]+$/, "") + "/" + f.path.replace(/\/$/, "");
            const isDir = f.kind === "directory" || f.path.endsWith("/");
            return (
              <li key={f.path}><button type="button" class="link" dir="ltr" onClick={() => open({ path: full, type: isDir ? "folder" : "file" })}>{f.path}</button></li>
            );
          }) : <li class="muted">{t("automation.find_none")}</li>}
        </ul>
      )}
      <div class="fb">
        <div>
          <Show loaded={live} retry={live.reload} empty={t("automation.folder_empty")} isEmpty={(d) => !!d && !d.length}>
            {(entries) => entries === null
              ? <p class="muted">{t("automation.pick_folder")}</p>
              : <Listing entries={entries} selected={sel?.path || null} onPick={(e) => {
                  setSelected(e);
                  if (e.type === "file") open(e);
                }} onOpen={open} />}
          </Show>
        </div>
        <div>
          {opened && !unreadable ? (opened.document ? <DocumentView file={opened} /> : <Editor file={opened} onSaved={() => open({ path: opened.path, type: "file" })} />)
            : <p class="muted">{t("automation.pick_file")}</p>}
          {folder && !unreadable && <GitPanel folder={folder} stamp={stamp} onRestored={() => {
            refresh();
            if (opened) open({ path: opened.path, type: "file" });
          }} />}
        </div>
      </div>
    </main>
  );
}
