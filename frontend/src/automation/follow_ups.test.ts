// @vitest-environment node (plain logic: no page, so no DOM to set up)
import { describe, expect, it } from "vitest";
import { followKeys, newFollowUp, withSetting } from "./FollowUps";

describe("a node's follow-ups", () => {
  it("gives a new one an id no other follow-up holds", () => {
    expect(newFollowUp("task", [{ id: "task-1" }, "odd", { id: "task-3" }]).id).toBe("task-2");
    expect(newFollowUp("note", [])).toEqual({ id: "note-1", kind: "note", label: "", config: {}, enabled: true });
  });
  it("shows its kind's settings first, then the others it holds", () => {
    expect(followKeys({ kind: "channel", config: { to: "x", extra: 1 } })).toEqual(["channel", "to", "template", "extra"]);
    expect(followKeys({ kind: "custom", config: "not an object" })).toEqual([]);
  });
  it("leaves an emptied setting out and starts a config that was not an object", () => {
    expect(withSetting({ kind: "task", config: { title: "a", due: "b" } }, "title", "")).toEqual({ kind: "task", config: { due: "b" } });
    expect(withSetting({ kind: "task", config: [1] }, "title", "t")).toEqual({ kind: "task", config: { title: "t" } });
  });
});
