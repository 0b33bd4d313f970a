// @vitest-environment node (plain logic: no page, so no DOM to set up)
import { describe, expect, it } from "vitest";
import { feedItem } from "./Inputs";
import { pathProblem } from "./Watched";

describe("a watched path", () => {
  it.each([
    ["folder", "/home/me/inbox", null],
    ["folder", "/home/me/inbox/", null],
    ["folder", "C:\\Users\\me\\inbox", null],
    ["file", "/home/me/todo.txt", null],
    ["folder", "", "automation.path_empty"],
    ["folder", "   ", "automation.path_empty"],
    ["folder", "inbox", "automation.path_relative"],
    ["folder", "./inbox", "automation.path_relative"],
    ["folder", " /home/me", "automation.path_bad"],
    ["folder", "/home/me/../../etc", "automation.path_bad"],
    ["folder", "/home/me\nrm", "automation.path_bad"],
    ["file", "/home/me/notes/", "automation.path_file_slash"],
  ])("%s %j", (kind, p, want) => {
    expect(pathProblem(kind, p)).toBe(want);
  });
});

describe("the live feed of inputs", () => {
  it("reads a routed message and a dropped one alike", () => {
    expect(feedItem("input.message.routed", { at: "t", channel_id: "tg", peer: "42", peer_title: "Sara", text: "hi", decision: "routed", note: "", targets: ["staff:ali"] }))
      .toMatchObject({ kind: "routed", channel: "tg", who: "Sara", text: "hi", targets: ["staff:ali"] });
    expect(feedItem("channel.inbound.dropped", { channel: "tg", peer: "99", reason: "muted" }))
      .toMatchObject({ kind: "dropped", channel: "tg", who: "99", note: "muted" });
    expect(feedItem("input.message.routed", null)).toBeNull();
  });
});
