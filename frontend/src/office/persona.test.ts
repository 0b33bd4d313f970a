// @vitest-environment node (plain logic: no page, so no DOM to set up)
import { describe, expect, it } from "vitest";
import { joinPersona, splitPersona } from "./persona";

describe("a persona file as header rows and text", () => {
  it("gives back the file it read unchanged", () => {
    const file = "---\nname: clerk\ntitle: Clerk en\nmode: build\n---\nYou keep the books.\n\nAsk first.\n";
    const p = splitPersona(file)!;
    expect(p.header).toEqual([["name", "clerk"], ["title", "Clerk en"], ["mode", "build"]]);
    expect(p.body).toBe("You keep the books.\n\nAsk first.\n");
    expect(joinPersona(p)).toBe(file);
  });
  it("keeps a value with colons and an empty value", () => {
    const p = splitPersona("---\ndescription: a: b\nskills:\n---\nx")!;
    expect(p.header).toEqual([["description", "a: b"], ["skills", ""]]);
    expect(joinPersona(p)).toBe("---\ndescription: a: b\nskills:\n---\nx");
  });
  it("edits as it stands a file without a header or with a header it cannot read as rows", () => {
    for (const text of ["Just text", "---\nskills:\n  - a\n---\nx", "---\nname: a\n"]) expect(splitPersona(text)).toBeNull();
  });
  it("leaves out rows without a key", () => {
    expect(joinPersona({ header: [["name", "a"], [" ", "lost"]], body: "b" })).toBe("---\nname: a\n---\nb");
  });
});
