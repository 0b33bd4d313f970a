// The manager's notes in a room read in the page's language; what is no
// note of the manager's is shown as written.
import { describe, expect, it } from "vitest";
import { registerStrings, setLang } from "../i18n";
import { noteText } from "./notes";
import { en } from "./strings.en";
import { fa } from "./strings.fa";
import { zh } from "./strings.zh";

registerStrings({ en, fa, zh });

describe("a room's notes in Persian", () => {
  it("say a task's assignee and due day in Persian words", async () => {
    await setLang("fa");
    const cases: [string, string][] = [
      ['📋 Task added: "Book the hall" → unassigned (due 2027-01-05)', "📋 کار افزوده شد: «Book the hall» ← بی‌مسئول (سررسید 2027-01-05)"],
      ['📋 Task added: "Book the hall" → unassigned', "📋 کار افزوده شد: «Book the hall» ← بی‌مسئول"],
      ['📋 Task added: "Call (due soon)" → ana (due 2027-01-05)', "📋 کار افزوده شد: «Call (due soon)» ← ana (سررسید 2027-01-05)"],
      ["A line of a member's", "A line of a member's"],
    ];
    try {
      expect(cases.map(([note]) => [note, noteText(note)])).toEqual(cases);
    } finally {
      await setLang("en");
    }
    expect(noteText(cases[0][0])).toBe(cases[0][0]);
  });
});
