// Small pieces the office's screens share: a titled page, the folder
// picker, and the reading of the workspaces of the current company.
import type { ComponentChildren } from "preact";
import { useState } from "preact/hooks";
import { api } from "../api/client";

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

export { FolderPicker } from "../shell/FolderPicker";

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

// A box that saves as it is clicked shows what was clicked until the save
// ends (a render meanwhile, from an event of the record, does not take the
// click back); then what the record says, so a refused save shows again.
export function Check({ label, checked, onChange, name }: {
  label: string; checked: boolean; onChange: (v: boolean) => unknown; name?: string;
}) {
  const [clicked, setClicked] = useState<boolean | null>(null);
  return (
    <label class="check">
      <input type="checkbox" name={name} checked={clicked ?? checked} onChange={(e) => {
        const v = (e.target as HTMLInputElement).checked;
        const saved = () => setClicked(null);
        setClicked(v);
        try {
          void Promise.resolve(onChange(v)).then(saved, saved);
        } catch (err) {
          saved();
          throw err;
        }
      }} /> {label}
    </label>
  );
}
