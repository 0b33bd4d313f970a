// The rules of the policy file as rows of a table: one row per element of
// "commands", "paths" and "secrets", each with its pattern and the word that
// decides it. Turning rows back into a file keeps everything else the file
// holds: its other keys, the "guard" wrapper when it has one, the keys of a
// rule the table does not show, and the words as written where the row still
// means the same.

export type Kind = "commands" | "paths" | "secrets";
export const KINDS: Kind[] = ["commands", "paths", "secrets"];

// The choices of each kind's rule column, the first being what an absent
// word means. For secrets the column is where the rule applies.
export const RULE_WORDS: Record<Kind, string[]> = {
  commands: ["deny", "ask", "allow", "auto"],
  paths: ["deny", "read", "allow"],
  secrets: ["ai", "terminal", "both"],
};

export interface RuleRow {
  kind: Kind;
  pattern: string;
  rule: string;
  // Secrets only: the rule's name and whether the pattern is the secret's
  // text itself rather than a regular expression.
  name: string;
  literal: boolean;
  // The element as read and its section (absent for a new row): its other
  // keys are kept.
  source?: Record<string, unknown>;
  from?: Kind;
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);

// The choice a written word stands for, read as the guard reads it.
export function meaning(kind: Kind, word: unknown): string {
  const w = typeof word === "string" ? word.trim().toLowerCase() : kind === "secrets" ? "ai" : "deny";
  if (kind === "commands") return w === "ask" || w === "confirm" ? "ask" : w === "allow" ? "allow" : w === "auto" ? "auto" : "deny";
  if (kind === "paths")
    return ["read", "readonly", "read-only", "read_only"].includes(w) ? "read" : w === "allow" ? "allow" : "deny";
  return w === "" || w === "ai" ? "ai" : w === "terminal" || w === "term" ? "terminal" : "both";
}

const wordKey = (kind: Kind) => (kind === "secrets" ? "scope" : "rule");

// The object the sections are read from: "guard" when the file has it.
function sectionRoot(doc: Obj): Obj | null {
  if (!("guard" in doc)) return doc;
  return isObj(doc.guard) ? doc.guard : null;
}

// The file's text as an object and its rows; null when the text is not a
// JSON object (then only the raw text can be edited). An empty text is a
// file without rules.
export function readRules(text: string | null): { doc: Obj; rows: RuleRow[] } | null {
  if (text === null) return null;
  let doc: unknown = {};
  if (text.trim()) {
    try {
      doc = JSON.parse(text);
    } catch {
      return null;
    }
  }
  if (!isObj(doc)) return null;
  const root = sectionRoot(doc);
  const rows: RuleRow[] = [];
  for (const kind of KINDS) {
    const list = root?.[kind];
    if (!Array.isArray(list)) continue;
    for (const el of list) {
      if (!isObj(el)) continue;
      rows.push({
        kind,
        pattern: typeof el.pattern === "string" ? el.pattern : "",
        rule: meaning(kind, el[wordKey(kind)]),
        name: kind === "secrets" && typeof el.name === "string" ? el.name : "",
        literal: kind === "secrets" && el.literal === true,
        source: el,
        from: kind,
      });
    }
  }
  return { doc, rows };
}

// Why the rows cannot be saved, row by row (the index of the row and the
// problem's string key); empty when they can.
export function rowProblems(rows: RuleRow[]): { index: number; key: string }[] {
  return rows.flatMap((r, index) => (r.pattern.trim() === "" ? [{ index, key: "settings.guard.pattern_needed" }] : []));
}

function element(row: RuleRow): Obj {
  const el: Obj = row.source ? { ...row.source } : {};
  const key = wordKey(row.kind);
  // The word as written stays while it still means what the row says.
  const written = row.from === row.kind ? el[key] : undefined;
  const keep = row.from === row.kind && meaning(row.kind, written) === row.rule;
  if (row.kind !== "secrets") {
    delete el.scope;
    delete el.name;
    delete el.literal;
  } else delete el.rule;
  el.pattern = row.pattern;
  if (!keep) el[key] = row.rule;
  if (row.kind === "secrets") {
    if (row.name.trim()) el.name = row.name;
    else delete el.name;
    if (row.literal) el.literal = true;
    else if (el.literal === true) delete el.literal;
  }
  return el;
}

// The file with its sections replaced by the rows, other keys kept; a
// section the file did not have is added only when a row needs it.
export function writeRules(doc: Obj, rows: RuleRow[]): Obj {
  const out: Obj = structuredClone(doc);
  let root = sectionRoot(out);
  if (!root) {
    root = {};
    out.guard = root;
  }
  for (const kind of KINDS) {
    const mine = rows.filter((r) => r.kind === kind).map(element);
    const old = root[kind];
    // Elements the table cannot show (not objects) stay where they were.
    const kept = Array.isArray(old) ? old.filter((el) => !isObj(el)) : [];
    if (mine.length || Array.isArray(old)) root[kind] = [...mine, ...kept];
  }
  return out;
}
