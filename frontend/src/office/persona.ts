// A persona file as its header lines and its text: the block between two
// "---" lines at the top holds one "key: value" a line. A file whose header
// has any other line, or that has none, is edited as it stands.

export interface Persona {
  header: [string, string][];
  body: string;
}

const LINE = /^([A-Za-z_][\w-]*):(?: (.*))?$/;

export function splitPersona(text: string): Persona | null {
  const m = /^---\r?\n([\s\S]*?)\r?\n---(?:\r?\n|$)([\s\S]*)$/.exec(text);
  if (!m) return null;
  const header: [string, string][] = [];
  for (const line of m[1].split(/\r?\n/)) {
    const kv = LINE.exec(line);
    if (!kv) return null;
    header.push([kv[1], kv[2] ?? ""]);
  }
  return { header, body: m[2] };
}

// The file again: header rows without a key are left out.
export function joinPersona(p: Persona): string {
  const lines = p.header.filter(([k]) => k.trim()).map(([k, v]) => `${k.trim()}: ${v}`.trimEnd());
  return `---\n${lines.join("\n")}\n---\n${p.body}`;
}
