// A node's follow-ups (its interactions): one card each with its kind, its
// label, whether it is on, and the settings its kind reads as fields (the
// ones that name a room, channel, workflow or staff member picked from the
// lists). The list as JSON stays behind "Advanced", checked before it is
// taken, with the error beside the field.
import { useEffect, useState } from "preact/hooks";
import { t } from "../i18n";
import { pickerOf, type PickerKind } from "./model";

export const FOLLOW_KINDS = ["channel", "task", "event", "note", "archive", "workflow"] as const;
const KEYS: Record<string, string[]> = {
  channel: ["channel", "to", "template"],
  task: ["group", "title", "details", "assignee", "priority", "due"],
  event: ["group", "title", "start", "end", "participants", "location", "notes"],
  note: ["group", "title", "content", "mode"],
  archive: ["source", "category", "group", "workspace"],
  workflow: ["workflow_id"],
};
const LONG = new Set(["template", "details", "content", "notes"]);

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown) => (v === undefined || v === null ? "" : typeof v === "string" ? v : JSON.stringify(v));

// The settings a follow-up shows: its kind's, then any others it holds.
export function followKeys(item: Obj): string[] {
  const own = KEYS[String(item.kind)] || [];
  const held = isObj(item.config) ? Object.keys(item.config) : [];
  return [...own, ...held.filter((k) => !own.includes(k))];
}

// A new follow-up of a kind, with an id no other follow-up of the node has.
export function newFollowUp(kind: string, list: unknown[]): Obj {
  const taken = new Set(list.map((x) => (isObj(x) ? String(x.id ?? "") : "")));
  let n = 1;
  while (taken.has(`${kind}-${n}`)) n++;
  return { id: `${kind}-${n}`, kind, label: "", config: {}, enabled: true };
}

// One setting changed: an emptied one is left out.
export function withSetting(item: Obj, key: string, value: string): Obj {
  const config: Obj = isObj(item.config) ? { ...item.config } : {};
  if (value === "") delete config[key];
  else config[key] = value;
  return { ...item, config };
}

// A setting picked by name among the things of its kind; a value whose thing
// is gone stays shown as such.
export function PickSelect({ name, setting, value, options, onPick }: {
  name: string;
  setting?: string;
  value: string;
  options: { id: string; label: string }[];
  onPick: (id: string) => void;
}) {
  return (
    <select name={name} data-setting={setting} value={value} onChange={(e) => onPick((e.target as HTMLSelectElement).value)}>
      <option value="">—</option>
      {value && !options.some((o) => o.id === value) && <option value={value}>{t("automation.pick_gone", { id: value })}</option>}
      {options.map((o) => <option key={o.id} value={o.id}>{o.label}</option>)}
    </select>
  );
}

export function FollowUps({ list, onChange, choices, label }: {
  list: unknown[];
  onChange: (next: unknown[]) => void;
  choices: Record<PickerKind, { id: string; label: string }[]>;
  label: (key: string) => string;
}) {
  const [raw, setRaw] = useState<string | null>(null);
  const [error, setError] = useState("");
  useEffect(() => {
    setRaw(null);
    setError("");
  }, [list]);
  const set = (i: number, next: Obj) => onChange(list.map((x, j) => (j === i ? next : x)));
  return (
    <fieldset class="wf-follow-ups">
      <legend>{t("automation.interactions")}</legend>
      {list.map((x, i) => {
        if (!isObj(x)) return null;
        return (
          <div class="wf-follow-up card" key={i} data-id={String(x.id ?? "")}>
            <div class="row">
              <label>{t("automation.follow_kind")}{" "}
                <select name="follow_kind" value={String(x.kind ?? "")} onChange={(e) => set(i, { ...x, kind: (e.target as HTMLSelectElement).value })}>
                  {!FOLLOW_KINDS.includes(x.kind as never) && <option value={String(x.kind ?? "")}>{String(x.kind ?? "")}</option>}
                  {FOLLOW_KINDS.map((k) => <option key={k} value={k}>{t("automation.follow." + k)}</option>)}
                </select>
              </label>
              <label>{t("automation.follow_label")}{" "}
                <input name="follow_label" dir="auto" value={text(x.label)} onInput={(e) => set(i, { ...x, label: (e.target as HTMLInputElement).value })} />
              </label>
              <label class="check">
                <input type="checkbox" name="follow_enabled" checked={x.enabled !== false}
                  onChange={(e) => set(i, { ...x, enabled: (e.target as HTMLInputElement).checked })} /> {t("automation.enabled")}
              </label>
              <button type="button" class="icon follow-remove" aria-label={t("automation.follow_remove")}
                onClick={() => onChange(list.filter((_, j) => j !== i))}>×</button>
            </div>
            {followKeys(x).map((key) => {
              const value = text(isObj(x.config) ? x.config[key] : undefined);
              const picker = key === "assignee" ? "staff" : pickerOf(key);
              const change = (v: string) => set(i, withSetting(x, key, v));
              if (picker) {
                const options = choices[picker];
                return (
                  <label key={key}>{label(key)}{" "}
                    <PickSelect name={"follow_" + key} value={value} options={options} onPick={change} />
                  </label>
                );
              }
              return (
                <label key={key}>{label(key)}{" "}
                  {LONG.has(key) ? (
                    <textarea name={"follow_" + key} dir="auto" rows={2} value={value} onInput={(e) => change((e.target as HTMLTextAreaElement).value)} />
                  ) : (
                    <input name={"follow_" + key} dir="auto" value={value} onInput={(e) => change((e.target as HTMLInputElement).value)} />
                  )}
                </label>
              );
            })}
          </div>
        );
      })}
      <div class="row">
        {FOLLOW_KINDS.map((k) => (
          <button type="button" key={k} class="follow-add" data-kind={k} onClick={() => onChange([...list, newFollowUp(k, list)])}>
            {t("automation.follow_add", { kind: t("automation.follow." + k) })}
          </button>
        ))}
      </div>
      <details class="advanced">
        <summary>{t("automation.follow_advanced")}</summary>
        <textarea id="wf-node-interactions" dir="ltr" rows={4} value={raw ?? JSON.stringify(list, null, 2)}
          aria-invalid={error ? "true" : undefined} aria-describedby={error ? "wf-node-interactions-error" : undefined}
          onInput={(e) => { setRaw((e.target as HTMLTextAreaElement).value); setError(""); }}
          onChange={() => {
            if (raw === null) return;
            try {
              const parsed = JSON.parse(raw || "[]");
              if (!Array.isArray(parsed)) throw new Error();
              onChange(parsed);
            } catch {
              setError(t("automation.interactions_bad"));
            }
          }} />
        {error && <p id="wf-node-interactions-error" class="state-error field-error">{error}</p>}
      </details>
    </fieldset>
  );
}
