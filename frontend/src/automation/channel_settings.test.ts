// @vitest-environment node (plain logic: no page, so no DOM to set up)
import { describe, expect, it } from "vitest";
import { hookAddress, kindSettings, newToken, setSetting } from "./channel_settings";

describe("channel settings", () => {
  it.each<[string, string[]]>([
    ["telegram-api", ["token_ref", "base_url"]],
    ["generic-webhook", ["reply_url"]],
    ["secretary-webapp", ["webapp"]],
    ["pelunox-bridge-entry", []],
  ])("%s offers %j", (kind, keys) => {
    expect(kindSettings(kind).map((f) => f.key)).toEqual(keys);
  });
  it("keeps other settings and drops one emptied", () => {
    expect(setSetting({ token_ref: "secret:a", extra: 1 }, "base_url", " http://x ")).toEqual({ token_ref: "secret:a", extra: 1, base_url: "http://x" });
    expect(setSetting({ token_ref: "secret:a", base_url: "http://x" }, "base_url", "  ")).toEqual({ token_ref: "secret:a" });
  });
  it("makes a fresh token each time and the hook's address from the origin", () => {
    const a = newToken();
    expect(a).toMatch(/^[0-9a-f]{48}$/);
    expect(newToken()).not.toBe(a);
    expect(hookAddress("http://127.0.0.1:8090/", "tg main")).toBe("http://127.0.0.1:8090/hook/tg%20main");
  });
});
