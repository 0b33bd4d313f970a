// @vitest-environment node (plain logic: no page, so no DOM to set up)
import { describe, expect, it } from "vitest";
import { baseName, parentOf, ROW_HEIGHT, visibleRange } from "./rows";

describe("rows in view", () => {
  it.each([
    [20000, 0, 600, [0, 34]],
    [20000, 100 * ROW_HEIGHT, 600, [90, 134]],
    [20000, 19990 * ROW_HEIGHT, 600, [19980, 20000]],
    [5, 0, 600, [0, 5]],
    [0, 0, 600, [0, 0]],
  ])("%i rows at %i", (count, top, height, want) => {
    expect(visibleRange(count, top, height)).toEqual(want);
  });
});

describe("paths", () => {
  it.each([
    ["/home/me/notes.txt", "/home/me", "notes.txt"],
    ["/home/me/", "/home", "me"],
    ["/home", "/", "home"],
    ["/", "/", ""],
    ["C:\\Users\\me", "C:\\Users", "me"],
    ["C:\\Users", "C:\\", "Users"],
  ])("%s", (p, parent, base) => {
    expect(parentOf(p)).toBe(parent);
    expect(baseName(p)).toBe(base);
  });
});
