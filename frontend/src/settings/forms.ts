// What the settings forms turn into request bodies: argument and variable
// lists typed one per line, and a skill's settings typed by its schema.

// One argument per line; blank lines are left out, the rest kept as typed
// (an argument may start or end with spaces on purpose only when quoted by
// the server's own format, so lines are trimmed).
export function linesToArgs(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l.length > 0);
}

// "NAME=value" per line. A line without "=" or with an empty name is an
// error naming that line (1-based); a later line of the same name wins.
export function linesToEnv(text: string): { env: Record<string, string>; badLine: number | null } {
  const env: Record<string, string> = {};
  const lines = text.split(/\r?\n/);
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i].trim();
    if (!line) continue;
    const at = line.indexOf("=");
    if (at <= 0) return { env, badLine: i + 1 };
    env[line.slice(0, at).trim()] = line.slice(at + 1);
  }
  return { env, badLine: null };
}

export function envToLines(env: Record<string, string> | undefined | null): string {
  return Object.entries(env || {})
    .map(([k, v]) => `${k}=${v}`)
    .join("\n");
}

// A field of a skill's "config.json": only "key" is required; "type" is
// "boolean", "number" or text; the rest is for the form.
export interface SchemaField {
  key: string;
  type?: string;
  label?: string;
  help?: string;
  description?: string;
  default?: unknown;
  choices?: unknown[];
  options?: unknown[];
  secret?: boolean;
  [k: string]: unknown;
}

export function schemaFields(schema: unknown): SchemaField[] {
  const fields = (schema as { fields?: unknown })?.fields;
  if (!Array.isArray(fields)) return [];
  return fields.filter((f): f is SchemaField => !!f && typeof f === "object" && typeof (f as SchemaField).key === "string");
}

// The choices a field offers, as texts (plain values or {value, label}).
export function fieldChoices(field: SchemaField): { value: string; label: string }[] {
  const list = Array.isArray(field.choices) ? field.choices : Array.isArray(field.options) ? field.options : [];
  return list.map((c) => {
    if (c && typeof c === "object") {
      const o = c as { value?: unknown; label?: unknown };
      const value = String(o.value ?? "");
      return { value, label: typeof o.label === "string" ? o.label : value };
    }
    return { value: String(c), label: String(c) };
  });
}

// What the form shows for a field before the user types: the stored value,
// else the schema's default, else nothing.
export function initialValue(field: SchemaField, stored: Record<string, unknown>): string | boolean {
  const v = field.key in stored ? stored[field.key] : field.default;
  if (field.type === "boolean") return v === true;
  if (v === undefined || v === null) return "";
  return typeof v === "string" ? v : String(v);
}

// The values to save, each of the type its field declares: a checkbox's
// state for "boolean", a number for "number" (an empty or unreadable entry
// is sent as null, so the schema's default applies), text otherwise.
export function typedValues(fields: SchemaField[], entered: Record<string, string | boolean>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const f of fields) {
    if (!(f.key in entered)) continue;
    const raw = entered[f.key];
    if (f.type === "boolean") out[f.key] = raw === true;
    else if (f.type === "number") {
      const text = String(raw).trim();
      const n = text === "" ? NaN : Number(text);
      out[f.key] = Number.isFinite(n) ? n : null;
    } else out[f.key] = typeof raw === "string" ? raw : String(raw);
  }
  return out;
}
