// @vitest-environment node (plain logic: no page, so no DOM to set up)
import { describe, expect, it } from "vitest";
import { newestFirst } from "./conversation";

describe("the session list's order", () => {
  const cases: [string, any[], string[]][] = [
    ["newest change first", [{ id: "a", updated_at: "2026-01-01T10:00:00Z" }, { id: "b", updated_at: "2026-01-02T09:00:00Z" },
      { id: "c", updated_at: "2026-01-01T11:00:00Z" }], ["b", "c", "a"]],
    ["the same time keeps the order read", [{ id: "a", updated_at: "2026-01-01T10:00:00Z" }, { id: "b", updated_at: "2026-01-01T10:00:00Z" }], ["a", "b"]],
    ["without a time after the others, in the order read", [{ id: "x" }, { id: "a", updated_at: "2026-01-01T10:00:00Z" }, { id: "y", updated_at: "soon" }],
      ["a", "x", "y"]],
  ];
  it.each(cases)("%s", (_name, sessions, ids) => {
    expect(newestFirst(sessions).map((s) => s.id)).toEqual(ids);
  });
});
