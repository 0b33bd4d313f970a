import { describe, expect, it } from "vitest";
import { relativeTo } from "./FilePicker";

describe("a path inside the workspace's folder", () => {
  it.each([
    ["/srv/ws", "/srv/ws/notes/a.md", "notes/a.md"],
    ["/srv/ws/", "/srv/ws/a.md", "a.md"],
    ["/srv/ws", "/srv/ws", ""],
    ["/srv/ws", "/srv/wsx/a.md", null],
    ["/srv/ws", "/srv/a.md", null],
  ])("%s + %s", (root, full, rel) => expect(relativeTo(root, full)).toBe(rel));
});
