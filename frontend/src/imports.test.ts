// @vitest-environment node (reads the sources: no page)
// The interface's modules import one another without a loop: a module in a
// loop can run before the one it reads is defined, and whichever is bundled
// first decides which breaks.
import { describe, expect, it } from "vitest";

// Every module's text, by its path from here ("./chat/questions.ts").
const texts = import.meta.glob(["./**/*.ts", "./**/*.tsx", "!./**/*.test.ts", "!./**/*.test.tsx"], {
  query: "?raw",
  import: "default",
  eager: true,
}) as Record<string, string>;

function resolve(from: string, imported: string): string | undefined {
  const parts = from.split("/").slice(0, -1);
  for (const piece of imported.split("/")) {
    if (piece === "..") parts.pop();
    else if (piece !== ".") parts.push(piece);
  }
  const base = parts.join("/");
  return [".ts", ".tsx", "/index.ts", "/index.tsx", ""].map((ext) => base + ext).find((p) => p in texts);
}

// The local modules a source imports at run time (type-only imports leave
// nothing in the bundle).
function imports(file: string): string[] {
  const found: string[] = [];
  for (const m of texts[file].matchAll(/^\s*import\s+(?!type\b)(?:[^;]*?from\s+)?"(\.[^"]+)"/gm)) {
    const target = resolve(file, m[1]);
    if (target) found.push(target);
  }
  return found;
}

describe("the interface's modules", () => {
  it("import one another without a loop", () => {
    const graph = new Map(Object.keys(texts).map((f) => [f, imports(f)]));
    expect(graph.size).toBeGreaterThan(50);
    const done = new Set<string>();
    const loops: string[] = [];
    const visit = (file: string, path: string[]) => {
      if (path.includes(file)) {
        loops.push([...path.slice(path.indexOf(file)), file].join(" -> "));
        return;
      }
      if (done.has(file)) return;
      for (const next of graph.get(file) || []) visit(next, [...path, file]);
      done.add(file);
    };
    for (const file of graph.keys()) visit(file, []);
    expect(loops).toEqual([]);
  });
});
