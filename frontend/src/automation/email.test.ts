// @vitest-environment node (plain logic: no page, so no DOM to set up)
import { describe, expect, it } from "vitest";
import { serverLabel } from "./EmailView";

describe("serverLabel", () => {
  it.each<[unknown, unknown, string]>([
    ["imap.example.org", 993, "IMAP imap.example.org:993"],
    ["imap.example.org", undefined, "IMAP imap.example.org"],
    ["imap.example.org", null, "IMAP imap.example.org"],
    ["", 993, ""],
  ])("%s with port %s", (host, port, want) => expect(serverLabel("IMAP", host, port)).toBe(want));
});
