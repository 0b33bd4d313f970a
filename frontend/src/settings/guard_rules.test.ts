// @vitest-environment node (plain logic: no page, so no DOM to set up)
import { describe, expect, it } from "vitest";
import { meaning, readRules, rowProblems, writeRules, type RuleRow } from "./guard_rules";

describe("guard rules as rows", () => {
  it("reads the words as the guard does", () => {
    const cases: [Parameters<typeof meaning>[0], unknown, string][] = [
      ["commands", " Confirm ", "ask"], ["commands", "BLOCK", "deny"], ["commands", "permit", "deny"],
      ["commands", undefined, "deny"], ["commands", "auto", "auto"], ["paths", "Read_Only", "read"],
      ["paths", "allow", "allow"], ["paths", 3, "deny"], ["secrets", "", "ai"], ["secrets", "TERM", "terminal"],
      ["secrets", "everywhere", "both"], ["secrets", undefined, "ai"],
    ];
    for (const [kind, word, want] of cases) expect([kind, word, meaning(kind, word)]).toEqual([kind, word, want]);
  });

  it("gives back an unchanged file unchanged, wrapper, other keys and odd elements included", () => {
    const doc = {
      allow_agent_to_agent: true,
      guard: {
        commands: [{ pattern: "rm -rf", rule: "Confirm", note: "kept" }, { pattern: "x" }, 7],
        secrets: [{ pattern: "«redacted»", name: "GitHub Token", literal: true, scope: "term" }],
      },
      extra: { a: 1 },
    };
    const read = readRules(JSON.stringify(doc))!;
    expect(read.rows.map((r) => [r.kind, r.pattern, r.rule])).toEqual([
      ["commands", "rm -rf", "ask"], ["commands", "x", "deny"], ["secrets", "«redacted»", "terminal"],
    ]);
    expect(writeRules(read.doc, read.rows)).toEqual(doc);
  });

  it("writes changed, moved, removed and new rows into their sections", () => {
    const read = readRules(`{"commands":[{"pattern":"a","rule":"ask"},{"pattern":"b","rule":"deny"}]}`)!;
    const rows: RuleRow[] = [
      { ...read.rows[0], rule: "allow" },
      { ...read.rows[1], kind: "paths", rule: "read" },
      { kind: "secrets", pattern: "sk-[a-z]+", rule: "both", name: "", literal: false },
    ];
    expect(writeRules(read.doc, rows)).toEqual({
      commands: [{ pattern: "a", rule: "allow" }],
      paths: [{ pattern: "b", rule: "read" }],
      secrets: [{ pattern: "sk-[a-z]+", scope: "both" }],
    });
    expect(writeRules(read.doc, [])).toEqual({ commands: [] });
  });

  it("reads no rows from text that is not a JSON object, and none from an empty file", () => {
    for (const text of [null, "{ not json", "[1]", "3"]) expect(readRules(text)).toBeNull();
    expect(readRules("")).toEqual({ doc: {}, rows: [] });
  });

  it("names the rows without a pattern", () => {
    const rows = readRules(`{"paths":[{"pattern":"/etc"},{"pattern":"  "}]}`)!.rows;
    expect(rowProblems(rows)).toEqual([{ index: 1, key: "settings.guard.pattern_needed" }]);
  });
});
