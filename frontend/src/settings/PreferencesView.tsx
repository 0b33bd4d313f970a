// The settings sections: learned rules, memory, the agent's browser and the
// interface's modules on one page, development mode on its own (server
// texts send the user to "Settings → Development mode"). Each section is
// read from its route and saved with the keys that changed; the answer is
// what is shown afterwards (the manager clamps values to their range).
import { useState } from "preact/hooks";
import { t, lookup } from "../i18n";
import { api } from "../api/client";
import { guarded, showAlert } from "../shell/alert";
import { useDraft } from "../shell/draft";
import { Show } from "../shell/states";
import { useEvents, useLive } from "../streams/hooks";
import { globalStream } from "../streams/hub";
import { Page, Note } from "./Page";
import { providers, enabledModels, loadProviders } from "./store";
import { DEVELOPMENT, SECTIONS, changedBody, unwrap, type Section } from "./sections";

// The label of a key: the strings table's, else the key with spaces.
function keyLabel(section: Section, key: string) {
  return lookup(`settings.key.${section.id}.${key}`) ?? key.replace(/_/g, " ");
}

function Field({ section, k, value, set }: { section: Section; k: string; value: unknown; set: (v: unknown) => void }) {
  const rule = section.rules[k] || {};
  const id = `${section.id}-${k}`;
  const label = keyLabel(section, k);
  if (typeof value === "boolean")
    return (
      <label class="check">
        <input id={id} type="checkbox" name={k} checked={value} disabled={rule.readOnly}
          onChange={(e) => set((e.target as HTMLInputElement).checked)} />{" "}
        {label}
      </label>
    );
  if (rule.choices)
    return (
      <label>
        {label}{" "}
        <select id={id} name={k} value={String(value)} onChange={(e) => set((e.target as HTMLSelectElement).value)}>
          {rule.choices.map((c) => <option value={c} key={c}>{lookup(`settings.choice.${section.id}.${c}`) || c}</option>)}
        </select>
      </label>
    );
  if (typeof value === "number")
    return (
      <label>
        {label}{" "}
        <input id={id} type="number" name={k} value={String(value)} min={rule.min} max={rule.max} step={rule.step ?? (Number.isInteger(value) ? 1 : "any")}
          readOnly={rule.readOnly} onInput={(e) => {
            const n = Number((e.target as HTMLInputElement).value);
            if (Number.isFinite(n)) set(n);
          }} />
      </label>
    );
  return (
    <label>
      {label}{" "}
      <input id={id} name={k} dir="auto" value={String(value ?? "")} readOnly={rule.readOnly}
        onInput={(e) => set((e.target as HTMLInputElement).value)} />
    </label>
  );
}

function ModelPick({ section, values, set }: { section: Section; values: Record<string, unknown>; set: (patch: Record<string, unknown>) => void }) {
  const entry = Object.entries(section.rules).find(([, r]) => r.modelPair);
  if (!entry) return null;
  const [pk, mk] = entry[1].modelPair!;
  const current = `${values[pk] ?? ""}\n${values[mk] ?? ""}`;
  const known = providers.value.some((p) => enabledModels(p).some((m) => `${p.id}\n${m.id}` === current));
  return (
    <label>
      {keyLabel(section, mk)}{" "}
      <select id={`${section.id}-${mk}`} value={current}
        onChange={(e) => {
          const [p, m] = (e.target as HTMLSelectElement).value.split("\n");
          set({ [pk]: p, [mk]: m });
        }}>
        <option value={"\n"}>{t("settings.sections.chat_model")}</option>
        {providers.value.flatMap((p) =>
          enabledModels(p).map((m) => <option value={`${p.id}\n${m.id}`} key={p.id + m.id}>{(p.name || p.id) + " · " + (m.name || m.id)}</option>),
        )}
        {current !== "\n" && !known && (
          <option value={current}>{String(values[mk])}</option>
        )}
      </select>
    </label>
  );
}

function SectionForm({ section, read, take, reload }: {
  section: Section; read: Record<string, unknown>; take: (read: Record<string, unknown>) => void; reload: () => void;
}) {
  const { draft: values, setDraft: setValues, base, saved } = useDraft(read);
  const [note, setNote] = useState("");
  const [advanced, setAdvanced] = useState(false);
  const save = guarded(async (ev: Event) => {
    ev.preventDefault();
    // Only what the user changed: a value changed meanwhile by someone else
    // is not sent back as it was.
    const body = changedBody(section, base, values);
    if (!body) {
      setNote(t("settings.sections.unchanged"));
      return;
    }
    const answer = await api.patch(section.route, body);
    showAlert("");
    const now = unwrap(section, answer);
    setValues(now);
    saved(now);
    take(now);
    setNote(t("settings.saved"));
    reload();
  });
  const keys = Object.keys(values).filter((k) => !section.rules[k]?.hidden);
  const plain = keys.filter((k) => !section.advanced?.includes(k));
  const more = keys.filter((k) => section.advanced?.includes(k));
  const field = (k: string) =>
    section.rules[k]?.modelPair ? (
      <ModelPick section={section} values={values} set={(patch) => setValues({ ...values, ...patch })} key={k} />
    ) : (
      <Field section={section} k={k} value={values[k]} set={(v) => setValues({ ...values, [k]: v })} key={k} />
    );
  return (
    <form id={`section-${section.id}`} class="card settings-section" noValidate onSubmit={save}>
      <h2>{t(section.title)}</h2>
      {plain.map(field)}
      {more.length > 0 && (
        <details open={advanced} onToggle={(e) => setAdvanced((e.target as HTMLDetailsElement).open)}>
          <summary>{t("settings.sections.advanced")}</summary>
          {more.map(field)}
        </details>
      )}
      <div class="row">
        <button type="submit" class="primary">{t("settings.save")}</button>
        {section.id === "browser" && (
          <button type="button" id="browser-clear"
            onClick={guarded(async () => {
              const a = await api.post<{ message?: string }>("/api/browser/clear-data");
              setNote(a?.message || "");
            })}>
            {t("settings.sections.clear_browser")}
          </button>
        )}
      </div>
      <Note text={note} />
    </form>
  );
}

function SectionBlock({ section }: { section: Section }) {
  const live = useLive(async () => unwrap(section, await api.get(section.route)), []);
  useEvents(globalStream(), section.id === "modules" ? ["modules.updated"] : [], () => live.reload());
  return (
    <Show loaded={live} retry={live.reload}>
      {(read) => <SectionForm section={section} read={read} take={live.set} reload={live.reload} />}
    </Show>
  );
}

export function PreferencesView() {
  useLive(() => loadProviders(), []);
  return (
    <Page id="preferences-view" title={t("settings.sections.title")}>
      {SECTIONS.map((s) => <SectionBlock section={s} key={s.id} />)}
    </Page>
  );
}

export function DevelopmentView() {
  return (
    <Page id="development-view" title={t("settings.sections.development")}>
      <p class="muted">{t("settings.sections.development_about")}</p>
      <SectionBlock section={DEVELOPMENT} />
    </Page>
  );
}
