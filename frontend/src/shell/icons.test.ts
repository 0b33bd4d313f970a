import { describe, expect, it } from "vitest";
import { noteMarks } from "./icons";

// The note drawn as the room draws it, then its icons and its text.
function drawn(html: string) {
  const root = document.createElement("div");
  root.innerHTML = html;
  noteMarks(root);
  return {
    icons: [...root.querySelectorAll("svg")].map((s) => s.getAttribute("class")!.replace("icon-svg icon-", "")),
    text: root.textContent,
  };
}

describe("the manager's marks in a note", () => {
  it.each([
    ["a leading mark", "<p>\u{1F4CB} Task added: \"Hall\" \u2192 ana</p>", ["task"], " Task added: \"Hall\" \u2192 ana"],
    ["a finished task", "<p>\u2705 Task \"Hall\" \u2014 done</p>", ["check"], " Task \"Hall\" \u2014 done"],
    // A briefing: marks at the start of each line and inside them, with
    // and without the emoji form's selector.
    ["a briefing", "<p>\u2600\uFE0F Morning briefing \u2014 Ops:</p><ul><li>\u{1F534} Hall \u26A0\uFE0F overdue 2020-01-05</li></ul><p>\u2705 Done since yesterday:</p>",
      ["sun", "urgent", "warning", "check"], " Morning briefing \u2014 Ops: Hall  overdue 2020-01-05 Done since yesterday:"],
    ["a trigger and a workflow", "<p>\u26A1 Trigger t fired</p><p>\u2699\uFE0F Post \u2014 workflow started (r1)</p>", ["bolt", "gear"], " Trigger t fired Post \u2014 workflow started (r1)"],
    ["a routine's runs", "<p>\u{1F6E0}\uFE0F first</p><p>\u23F0 scheduled</p>", ["tools", "clock"], " first scheduled"],
    // Code keeps its text; an emoji the manager never writes is someone's own.
    ["code and other emoji", "<p><code>\u2705 ok</code> \u{1F370} cake</p>", [], "\u2705 ok \u{1F370} cake"],
  ])("%s", (_, html, icons, text) => {
    const got = drawn(html);
    expect(got.icons).toEqual(icons);
    expect(got.text.replace(/\s+/g, " ")).toBe(text.replace(/\s+/g, " "));
  });
});
