// @vitest-environment node (plain logic: no page, so no DOM to set up)
import { describe, expect, it } from "vitest";
import { openingFolders, relativeTo } from "./FilePicker";

describe("a path inside the workspace's folder", () => {
  it.each([
    ["/srv/ws", "/srv/ws/notes/a.md", "notes/a.md"],
    ["/srv/ws/", "/srv/ws/a.md", "a.md"],
    ["/srv/ws", "/srv/ws", ""],
    ["/srv/ws", "/srv/wsx/a.md", null],
    ["/srv/ws", "/srv/a.md", null],
  ])("%s + %s", (root, full, rel) => expect(relativeTo(root, full)).toBe(rel));
});

describe("where the picker opens for the field's path", () => {
  it.each([
    ["a file: its folder first", "/srv/ws", "notes/a.md", ["/srv/ws/notes/a.md", "/srv/ws/notes"]],
    ["a folder given with a slash and ./", "/srv/ws/", "./in/box/", ["/srv/ws/in/box", "/srv/ws/in"]],
    ["one name", "/srv/ws", "a.md", ["/srv/ws/a.md"]],
    ["absolute inside the workspace", "/srv/ws", "/srv/ws/in/a.md", ["/srv/ws/in/a.md", "/srv/ws/in"]],
    ["absolute outside it", "/srv/ws", "/etc/passwd", []],
    ["climbing out of it", "/srv/ws", "in/../../etc", []],
    ["empty", "/srv/ws", "  ", []],
  ])("%s", (_, root, from, want) => expect(openingFolders(root, from)).toEqual(want));
});
