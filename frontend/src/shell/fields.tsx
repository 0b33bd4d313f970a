// Fields for what a record holds when it is more than one text: a list of
// names chosen one by one (typed with the known ones offered, or picked from
// a fixed set), and rows of key and value for a map. Neither asks for JSON
// or for a separator between names. And a file chosen from the computer.
import { useRef, useState } from "preact/hooks";
import { t } from "../i18n";

export interface Choice {
  value: string;
  label?: string;
}

const labelOf = (choices: Choice[] | undefined, value: string) => choices?.find((c) => c.value === value)?.label || value;

let seq = 0;
const nextId = (name: string) => `${name}-${++seq}`;

// A list of names: each shown with a button that takes it out, and a field
// that adds one, offering the known choices. With "only" a name must be one
// of the choices (then the field is a select).
export function ListField({ label, name, values, onChange, choices, only, dir }: {
  label: string;
  name: string;
  values: string[];
  onChange: (next: string[]) => void;
  choices?: Choice[];
  only?: boolean;
  dir?: "ltr" | "auto";
}) {
  const [typed, setTyped] = useState("");
  const [listId] = useState(() => nextId(name + "-choices"));
  const [labelId] = useState(() => nextId(name + "-label"));
  const open = (choices || []).filter((c) => !values.includes(c.value));
  // A picked name shows as its choice's label; a typed one as it is.
  const shown = (v: string) => (only ? labelOf(choices, v) : v);
  const add = (raw: string) => {
    const value = raw.trim();
    if (!value || values.includes(value)) return setTyped("");
    onChange([...values, value]);
    setTyped("");
  };
  return (
    <div class="list-field" data-name={name} role="group" aria-labelledby={labelId}>
      <span id={labelId} class="list-field-label">{label}</span>
      <ul class="chips">
        {values.map((v) => (
          <li key={v} class="chip" data-value={v}>
            <span dir={dir || "auto"}>{shown(v)}</span>{" "}
            <button type="button" class="chip-remove" aria-label={t("shell.fields.remove", { name: shown(v) })}
              onClick={() => onChange(values.filter((x) => x !== v))}>×</button>
          </li>
        ))}
      </ul>
      <div class="row">
        {only ? (
          <select name={name} aria-label={label} value="" disabled={!open.length}
            onChange={(e) => add((e.target as HTMLSelectElement).value)}>
            <option value="">{open.length ? t("shell.fields.pick") : t("shell.fields.none_left")}</option>
            {open.map((c) => <option key={c.value} value={c.value}>{c.label || c.value}</option>)}
          </select>
        ) : (
          <>
            <input name={name} aria-label={label} dir={dir || "auto"} list={listId} value={typed}
              onInput={(e) => setTyped((e.target as HTMLInputElement).value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  e.preventDefault();
                  add(typed);
                }
              }} />
            <datalist id={listId}>
              {open.map((c) => <option key={c.value} value={c.value}>{c.label && c.label !== c.value ? c.label : ""}</option>)}
            </datalist>
            <button type="button" class="list-add" disabled={!typed.trim()} onClick={() => add(typed)}>{t("shell.fields.add")}</button>
          </>
        )}
      </div>
    </div>
  );
}

// Rows of key and value. The key is typed with the known keys offered; the
// value is typed, or picked when "values" lists the choices. A row without a
// key is left out of what is handed back, so a half-filled new row loses
// nothing already there.
export function PairRows({ label, name, pairs, onChange, keyLabel, valueLabel, keys, values, keyDir, valueDir }: {
  label: string;
  name: string;
  pairs: [string, string][];
  onChange: (next: [string, string][]) => void;
  keyLabel: string;
  valueLabel: string;
  keys?: Choice[];
  values?: Choice[];
  keyDir?: "ltr" | "auto";
  valueDir?: "ltr" | "auto";
}) {
  const [listId] = useState(() => nextId(name + "-keys"));
  const set = (i: number, pair: [string, string]) => onChange(pairs.map((p, j) => (j === i ? pair : p)));
  return (
    <fieldset class="pair-rows" data-name={name}>
      <legend>{label}</legend>
      {keys && (
        <datalist id={listId}>
          {keys.map((c) => <option key={c.value} value={c.value}>{c.label && c.label !== c.value ? c.label : ""}</option>)}
        </datalist>
      )}
      {pairs.map(([k, v], i) => (
        <div class="row pair" key={i}>
          <input name={name + "_key"} aria-label={keyLabel} placeholder={keyLabel} dir={keyDir || "auto"} list={keys ? listId : undefined}
            value={k} onInput={(e) => set(i, [(e.target as HTMLInputElement).value, v])} />
          {values ? (
            <select name={name + "_value"} aria-label={valueLabel} value={v} onChange={(e) => set(i, [k, (e.target as HTMLSelectElement).value])}>
              <option value="">—</option>
              {v && !values.some((c) => c.value === v) && <option value={v}>{v}</option>}
              {values.map((c) => <option key={c.value} value={c.value}>{c.label || c.value}</option>)}
            </select>
          ) : (
            <input name={name + "_value"} aria-label={valueLabel} placeholder={valueLabel} dir={valueDir || "auto"} value={v}
              onInput={(e) => set(i, [k, (e.target as HTMLInputElement).value])} />
          )}
          <button type="button" class="pair-remove" aria-label={t("shell.fields.remove", { name: k || valueLabel })}
            onClick={() => onChange(pairs.filter((_, j) => j !== i))}>×</button>
        </div>
      ))}
      <button type="button" class="pair-add" onClick={() => onChange([...pairs, ["", ""]])}>{t("shell.fields.add_row")}</button>
    </fieldset>
  );
}

// The map the rows stand for: rows without a key are left out; of two rows
// with the same key the later one holds.
export function pairsToMap(pairs: [string, string][]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of pairs) if (k.trim()) out[k.trim()] = v;
  return out;
}

export const mapToPairs = (m: Record<string, unknown> | null | undefined): [string, string][] =>
  Object.entries(m || {}).map(([k, v]) => [k, typeof v === "string" ? v : JSON.stringify(v)]);

// An id made from a title: lower case, letters and digits of any script
// kept, every other run of characters one "-".
export function idFromTitle(title: string): string {
  return title.normalize("NFKC").toLowerCase().replace(/[^\p{L}\p{N}]+/gu, "-").replace(/^-+|-+$/g, "").slice(0, 48).replace(/-+$/, "");
}

// A file chosen from the computer, by a button and the chosen file's name
// in the page's own words (the browser's own field says them in the
// browser's language).
export function FileChoice({ id, accept, label, onFile }: {
  id?: string; accept?: string; label: string; onFile: (file: File | null) => void;
}) {
  const input = useRef<HTMLInputElement>(null);
  const [name, setName] = useState("");
  return (
    <span class="file-choice">
      <input ref={input} id={id} type="file" accept={accept} hidden aria-label={label}
        onChange={(e) => {
          const file = (e.target as HTMLInputElement).files?.[0] || null;
          setName(file?.name || "");
          onFile(file);
        }} />
      <button type="button" onClick={() => input.current?.click()}>{t("shell.file.choose")}</button>{" "}
      <span class="muted" dir="auto">{name || t("shell.file.none")}</span>
    </span>
  );
}
