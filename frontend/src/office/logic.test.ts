// @vitest-environment node (plain logic: no page, so no DOM to set up)
import { describe, expect, it } from "vitest";
import { addMessage, applyTurnEvent, changeKind, configTemplate, lastRoutinePlan, roomBody, routineBody, staffBody, turnOrder, type Room, type Staff } from "./logic";

const room: Room = {
  id: "r1", title: "Planning", company_id: "acme", proposition: "Plan things", workspace: "w1",
  members: ["ana", "bo"], member_priorities: { bo: -1 },
  triggers: [{ id: "t1", kind: "interval", label: "Tick", config: { every: 60 }, enabled: false }],
  interactions: [{ id: "i1", kind: "task", label: "", config: null, enabled: true }],
  auto_output: true, enabled: false, created_at: "a", updated_at: "b",
};

describe("roomBody", () => {
  it("carries every key of the room, since the PUT replaces it whole", () => {
    const body = roomBody(room, { title: "Offsite" });
    expect(body).toEqual({
      title: "Offsite", company_id: "acme", proposition: "Plan things", workspace: "w1",
      members: [{ name: "ana", priority: 0 }, { name: "bo", priority: -1 }],
      member_priorities: { ana: 0, bo: -1 },
      triggers: room.triggers, interactions: room.interactions,
      // Left out, these two would come back switched the other way.
      auto_output: true, enabled: false,
    });
  });
  it("drops the priority of a member taken out", () => {
    const body = roomBody(room, { members: ["ana"] });
    expect(body.member_priorities).toEqual({ ana: 0 });
  });
});

describe("turns", () => {
  it.each([
    [["ann", "bob", "cy"], { cy: -1, bob: 5 }, ["cy", "ann", "bob"]],
    [["ann", "bob"], {}, ["ann", "bob"]],
    [["a", "b", "c"], { a: 1, b: 1, c: 0 }, ["c", "a", "b"]],
  ])("orders %j by %j", (members, priorities, want) => {
    expect(turnOrder(members, priorities as Record<string, number>)).toEqual(want);
  });

  const strip = { locked: false, holder: null, order: [{ name: "bo", priority: -1, holding: false }, { name: "ana", priority: 5, holding: false }] };
  it("follows a round: started, completed, next started", () => {
    let s = applyTurnEvent(strip, "group.turn.started", { group_id: "r1", staff: "bo", priority: -1 });
    expect([s.holder, s.order.map((e) => e.holding)]).toEqual(["bo", [true, false]]);
    s = applyTurnEvent(s, "group.turn.completed", { group_id: "r1", staff: "bo", priority: -1, posted: true });
    expect([s.locked, s.holder]).toEqual([false, null]);
    s = applyTurnEvent(s, "group.turn.started", { staff: "ana", priority: 5 });
    expect(s.order.filter((e) => e.holding).map((e) => e.name)).toEqual(["ana"]);
  });
  it("a late completion of another member does not free the holder", () => {
    const s = applyTurnEvent(applyTurnEvent(strip, "group.turn.started", { staff: "ana", priority: 5 }), "group.turn.completed", { staff: "bo" });
    expect(s.holder).toBe("ana");
  });
  it("places a member it did not know by its priority, and a clear frees the strip", () => {
    let s = applyTurnEvent(strip, "group.turn.started", { staff: "secretary", priority: 0 });
    expect(s.order.map((e) => e.name)).toEqual(["bo", "secretary", "ana"]);
    s = applyTurnEvent(s, "group.messages.cleared", { group_id: "r1" });
    expect([s.locked, s.order.some((e) => e.holding)]).toEqual([false, false]);
  });
  it("keeps one copy of a message that came both as the post's answer and on the stream", () => {
    const m = { id: "m1", group_id: "r1", role: "admin", author: "admin", content: "hi", created_at: "", meta: {} };
    expect(addMessage(addMessage([], m), { ...m })).toHaveLength(1);
  });
});

describe("lastRoutinePlan", () => {
  const block = (json: string, tag = "routine-plan") => "```" + tag + "\n" + json + "\n```";
  it.each<[string, string, unknown]>([
    ["the last of two blocks", `First\n${block('{"title":"A"}')}\nthen\n${block('{"title":"B","cron":"0 9 * * *"}')}`, { title: "B", cron: "0 9 * * *" }],
    ["a block among other fences", "```json\n{\"title\":\"no\"}\n```\n" + block('{"title":"Yes"}'), { title: "Yes" }],
    ["a block still being written", "Plan:\n```routine-plan\n{\"title\":\"half", null],
    ["a block that is not JSON", block("{title: A}"), null],
    ["a JSON array", block("[1,2]"), null],
    ["no block at all", "Just words.", null],
    ["a Persian plan with CRLF line ends", "```routine-plan\r\n{\"title\":\"گزارش روزانه\"}\r\n```", { title: "گزارش روزانه" }],
    ["a fence of four backticks", "````routine-plan\n{\"title\":\"Four\"}\n````", { title: "Four" }],
  ])("%s", (_what, text, want) => {
    expect(lastRoutinePlan(text)).toEqual(want);
  });
});

describe("routineBody", () => {
  it("lays the plan over the routine it changes and keeps the rest", () => {
    const body = routineBody({ title: "New", cron: "0 8 * * *" }, {
      title: "Old", prompt: "Do it", cron: "0 9 * * *", enabled: false, workspace_id: "w1", model_id: "m", files: [{ path: "a.csv" }],
    });
    expect(body).toMatchObject({ title: "New", prompt: "Do it", cron: "0 8 * * *", enabled: false, workspace_id: "w1", model_id: "m", files: [{ path: "a.csv" }] });
    expect(Object.keys(body)).toHaveLength(12);
  });
  it("turns an omitted files list of a new plan into an empty one", () => {
    expect(routineBody({ title: "T", cron: "* * * * *" }).files).toEqual([]);
  });
});

describe("staffBody", () => {
  const before: Staff = {
    name: "ana", title: "Analyst", company: "acme", model: "m1", skills: ["pdf"], brief: "brief.md", enabled: true,
    assignments: [{ workspace: "w1", task: "books", channels: [], enabled: true }], guard: { scope: ["a"], confirm_on: [] },
  };
  it.each<[string, Partial<Staff>, Record<string, unknown>]>([
    ["nothing changed sends only the name and keeps both texts", {}, {}],
    ["a cleared title goes as a blank, which empties it", { title: "" }, { title: " " }],
    ["a changed model goes as it is", { model: "m2" }, { model: "m2" }],
    ["an added skill sends the whole list", { skills: ["pdf", "csv"] }, { skills: ["pdf", "csv"] }],
    ["the last skill removed goes as an empty list", { skills: [] }, { skills: [] }],
    ["the last assignment removed goes as an empty list", { assignments: [] }, { assignments: [] }],
    ["the last guard scope removed goes as an empty list", { guard: { scope: [], confirm_on: [] } }, { guard_scope: [] }],
    ["an assignment switched off is sent", { assignments: [{ ...before.assignments[0], enabled: false }] },
      { assignments: [{ workspace: "w1", task: "books", channels: [], enabled: false }] }],
  ])("%s", (_what, change, want) => {
    expect(staffBody(before, { ...before, ...change })).toEqual({ name: "ana", persona: "<keep>", brief: "<keep>", ...want });
  });
  it("sends a persona or brief only when edited", () => {
    expect(staffBody(before, before, { brief: "New orders" })).toMatchObject({ persona: "<keep>", brief: "New orders" });
  });
});

describe("changeKind", () => {
  const base = { id: "t1", kind: "interval", label: "", enabled: true };
  it.each<[string, unknown, unknown]>([
    ["untouched settings follow the kind", configTemplate("trigger", "interval"), { cron: "0 9 * * *", template: "" }],
    ["no settings take the new kind's", null, { cron: "0 9 * * *", template: "" }],
    ["settings written by hand stay", { every_secs: 60, template: "Tick ${time}" }, { every_secs: 60, template: "Tick ${time}" }],
  ])("%s", (_what, config, want) => {
    expect(changeKind("trigger", { ...base, config }, "schedule").config).toEqual(want);
  });
  it("gives a kind without known settings none", () => {
    expect(changeKind("trigger", { ...base, config: null }, "plugin.custom").config).toBeNull();
  });
  it("gives the channel and watched-input triggers the settings they read", () => {
    expect(changeKind("trigger", { ...base, config: null }, "channel").config).toEqual({ channel: "", mention_only: false });
    expect(changeKind("trigger", { ...base, config: null }, "fs_input").config).toEqual({ input: "", template: "" });
  });
});
