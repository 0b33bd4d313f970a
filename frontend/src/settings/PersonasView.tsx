// Personas (agents): the built-in ones and the user's own; create or edit
// one (name, title, description, mode and the instruction text), delete
// the user's own, open the personas folder.
import { useState } from "preact/hooks";
import { lookup, t } from "../i18n";
import { api, path } from "../api/client";
import { guarded, showAlert } from "../shell/alert";
import { Show } from "../shell/states";
import { useLive } from "../streams/hooks";
import { Page, Note } from "./Page";

interface Persona {
  name: string;
  title: string;
  description: string;
  mode: string;
  builtin: boolean;
  persona: string | null;
  file: string | null;
}
const MODES = ["build", "plan", "debug"];
type Draft = { name: string; title: string; description: string; mode: string; body: string };
const EMPTY: Draft = { name: "", title: "", description: "", mode: "build", body: "" };

function Editor({ initial, editing, done }: { initial: Draft; editing: boolean; done: (note: string) => void }) {
  const [d, setD] = useState(initial);
  const f = (k: keyof Draft) => (e: Event) => setD({ ...d, [k]: (e.target as HTMLInputElement).value });
  const save = guarded(async (ev: Event) => {
    ev.preventDefault();
    await api.post("/api/agents", { ...d, name: d.name.trim() });
    showAlert("");
    done(t("settings.personas.saved", { name: d.name.trim() }));
    if (!editing) setD(EMPTY);
  });
  return (
    <form id="persona-form" class="card" onSubmit={save}>
      <h2>{editing ? t("settings.personas.edit_title", { name: d.name }) : t("settings.personas.add_title")}</h2>
      <label>{t("settings.personas.name")} <input name="name" dir="auto" value={d.name} readOnly={editing} onInput={f("name")} /></label>
      <label>{t("settings.personas.ptitle")} <input name="title" dir="auto" value={d.title} onInput={f("title")} /></label>
      <label>{t("settings.personas.description")} <input name="description" dir="auto" value={d.description} onInput={f("description")} /></label>
      <label>
        {t("settings.personas.mode")}{" "}
        <select name="mode" value={d.mode} onChange={f("mode")}>
          {MODES.map((m) => <option value={m} key={m}>{m}</option>)}
        </select>
      </label>
      <label class="block">
        {t("settings.personas.body")}
        <textarea name="body" dir="auto" rows={8} value={d.body} onInput={f("body")} />
      </label>
      <div class="row">
        <button type="submit" class="primary">{t("settings.save")}</button>
        {editing && <button type="button" onClick={() => done("")}>{t("settings.cancel")}</button>}
      </div>
    </form>
  );
}


// The built-in personas' names and descriptions, and the manager's words
// for a persona that gives none, in the page's language.
function personaTitle(p: { name: string; title?: string; builtin?: boolean }): string {
  return (p.builtin && lookup("settings.personas.builtin." + p.name + ".title")) || p.title || p.name;
}
function personaDescription(p: { name: string; description?: string; builtin?: boolean }): string {
  const d = p.description || "";
  if (p.builtin) return lookup("settings.personas.builtin." + p.name + ".description") || d;
  if (d === "Custom agent persona") return t("settings.personas.custom");
  const staff = /^Staff: (.+)$/.exec(d);
  return staff ? t("settings.personas.staff", { name: staff[1] }) : d;
}

export function PersonasView() {
  const live = useLive(() => api.get<{ agents: Persona[] }>("/api/agents"), []);
  const [editing, setEditing] = useState<Persona | null>(null);
  const [note, setNote] = useState("");
  const done = (text: string) => {
    setEditing(null);
    setNote(text);
    live.reload();
  };
  return (
    <Page id="personas-view" title={t("settings.personas.title")}>
      <div class="row">
        <button type="button" id="personas-open-folder"
          onClick={guarded(async () => {
            await api.post("/api/agents/open-folder");
            setNote(t("settings.personas.folder_opened"));
          })}>
          {t("settings.personas.open_folder")}
        </button>
      </div>
      {editing ? (
        <Editor key={editing.name} editing
          initial={{ name: editing.name, title: editing.title, description: editing.description, mode: editing.mode, body: editing.persona || "" }}
          done={done} />
      ) : (
        <Editor initial={EMPTY} editing={false} done={done} />
      )}
      <Note text={note} />
      <Show loaded={live} retry={live.reload}>
        {(d) => (
          <div id="personas">
            {d.agents.map((p) => (
              <article class="card persona" data-name={p.name} key={p.name}>
                <h2 dir="auto">{personaTitle(p)} <span class="muted" dir="auto">{p.name}</span></h2>
                <p dir="auto">{personaDescription(p)}</p>
                <p class="muted">
                  <span class="badge">{p.mode}</span> {p.builtin && <span class="badge">{t("settings.personas.builtin")}</span>}
                  {p.file && <span dir="ltr"> {p.file}</span>}
                </p>
                {!p.builtin && (
                  <div class="row">
                    <button type="button" class="edit" onClick={() => setEditing(p)}>{t("settings.edit")}</button>
                    <button type="button" class="remove"
                      onClick={guarded(async () => {
                        if (!confirm(t("settings.personas.delete_confirm", { name: p.name }))) return;
                        await api.del(path("/api/agents", p.name));
                        done(t("settings.personas.deleted", { name: p.name }));
                      })}>
                      {t("settings.remove")}
                    </button>
                  </div>
                )}
              </article>
            ))}
          </div>
        )}
      </Show>
    </Page>
  );
}
