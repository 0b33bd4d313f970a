// The settings each room trigger and interaction kind reads, as form fields.
// A picker offers what exists (workspaces, channels, watched inputs,
// workflows, staff), a calendar a moment; text fields may hold `${name}`
// places, filled when the record runs (a moment given so stays text). Keys a form does not know stay in the record as they are.
export type FieldType = "text" | "area" | "number" | "check" | "priority" | "workspace" | "channel" | "input" | "workflow" | "staff" | "datetime";

export interface RecordField {
  key: string;
  type: FieldType;
}

const F = (key: string, type: FieldType = "text"): RecordField => ({ key, type });

const FIELDS: Record<string, RecordField[]> = {
  "trigger:interval": [F("every_secs", "number"), F("template", "area")],
  "trigger:schedule": [F("cron"), F("template", "area")],
  "trigger:briefing": [F("cron"), F("template", "area")],
  "trigger:folder": [F("workspace", "workspace"), F("path"), F("template", "area")],
  "trigger:channel": [F("channel", "channel"), F("mention_only", "check")],
  "trigger:fs_input": [F("input", "input"), F("template", "area")],
  "interaction:task": [F("title"), F("assignee", "staff"), F("due"), F("priority", "priority"), F("details", "area")],
  "interaction:event": [F("title"), F("start", "datetime"), F("end", "datetime"), F("location"), F("participants")],
  "interaction:channel": [F("channel", "channel"), F("to"), F("template", "area")],
  "interaction:archive": [F("workspace", "workspace"), F("category"), F("source")],
  "interaction:workflow": [F("workspace", "workspace"), F("workflow_id", "workflow")],
};

export function recordFields(what: "trigger" | "interaction", kind: string): RecordField[] {
  return FIELDS[what + ":" + kind] || [];
}

// One field changed in a record's settings (an object; anything else is
// started over). An emptied number or text is left out; a check is kept
// as given.
export function setField(config: unknown, field: RecordField, value: string | boolean): Record<string, unknown> {
  const next: Record<string, unknown> = config && typeof config === "object" && !Array.isArray(config) ? { ...(config as object) } : {};
  if (field.type === "check") next[field.key] = !!value;
  else if (field.type === "number") {
    const n = Number(value);
    if (String(value).trim() === "" || !Number.isFinite(n)) delete next[field.key];
    else next[field.key] = n;
  } else if (String(value) === "") delete next[field.key];
  else next[field.key] = value;
  return next;
}

// A field's value as the form shows it.
export function fieldText(config: unknown, key: string): string {
  const v = config && typeof config === "object" ? (config as Record<string, unknown>)[key] : undefined;
  return v === undefined || v === null ? "" : typeof v === "string" ? v : String(v);
}
