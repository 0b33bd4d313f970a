// @vitest-environment node (plain logic: no page, so no DOM to set up)
import { describe, expect, it } from "vitest";
import { fieldText, recordFields, setField } from "./record_fields";

describe("room record fields", () => {
  const field = (what: "trigger" | "interaction", kind: string, key: string) => recordFields(what, kind).find((f) => f.key === key)!;
  it.each<[string, unknown, ReturnType<typeof field>, string | boolean, unknown]>([
    ["a number is stored as one", { template: "t" }, field("trigger", "interval", "every_secs"), "90", { template: "t", every_secs: 90 }],
    ["an emptied number leaves", { every_secs: 90 }, field("trigger", "interval", "every_secs"), "", {}],
    ["a check is kept when off", { channel: "tg" }, field("trigger", "channel", "mention_only"), false, { channel: "tg", mention_only: false }],
    ["a picked staff member, other keys kept", { title: "x", extra: [1] }, field("interaction", "task", "assignee"), "ana", { title: "x", extra: [1], assignee: "ana" }],
    ["settings that are no object start over", [1, 2], field("interaction", "workflow", "workflow_id"), "wf", { workflow_id: "wf" }],
  ])("%s", (_what, config, f, value, want) => expect(setField(config, f, value)).toEqual(want));

  it("reads values back as text, and offers pickers where a record names something that exists", () => {
    expect([fieldText({ every_secs: 90 }, "every_secs"), fieldText({ mention_only: true }, "mention_only"), fieldText(null, "x")]).toEqual(["90", "true", ""]);
    expect(recordFields("interaction", "workflow").map((f) => f.type)).toEqual(["workspace", "workflow"]);
    expect(recordFields("trigger", "fs_input")[0].type).toBe("input");
    expect(recordFields("trigger", "plugin.custom")).toEqual([]);
  });
});
