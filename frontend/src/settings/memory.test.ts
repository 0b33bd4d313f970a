import { describe, expect, it } from "vitest";
import { companyScoped } from "../api/company";
import { memoryQuery } from "./MemoryView";
import { changedBody, unwrap, SECTIONS } from "./sections";
import { capabilities } from "./ProviderExtras";

describe("the memory page's queries", () => {
  it.each([
    [null, {}, ""],
    [{ id: "", kind: "global", label: "General", count: 0 }, { query: " tea " }, "?query=tea"],
    [{ id: "w1", kind: "workspace", label: "W", count: 1 }, { kind: "fact" }, "?workspace_id=w1&kind=fact"],
    [{ id: "c 1", kind: "channel", label: "C", count: 1 }, { tag: "a&b" }, "?channel_id=c+1&tag=a%26b"],
  ])("%j %j", (scope, filters, want) => {
    expect(memoryQuery(scope, { query: "", kind: "", tag: "", ...filters })).toBe(want);
  });

  it("sends the company with every memory route", () => {
    for (const p of ["/api/memories", "/api/memories?query=x", "/api/memories/abc", "/api/memory/profile", "/api/memory/scopes"])
      expect(companyScoped(p), p).toBe(true);
    expect(companyScoped("/api/mcp-configs")).toBe(false);
  });
});

describe("a settings section's change", () => {
  const wisdom = SECTIONS.find((s) => s.id === "wisdom")!;
  const modules = SECTIONS.find((s) => s.id === "modules")!;
  const browser = SECTIONS.find((s) => s.id === "browser")!;

  it("sends only the keys that changed, flat", () => {
    const read = { enabled: true, min_repetitions: 2, review_model_id: "" };
    expect(changedBody(wisdom, read, { ...read })).toBeNull();
    expect(changedBody(wisdom, read, { ...read, min_repetitions: 3, review_model_id: "m" })).toEqual({ min_repetitions: 3, review_model_id: "m" });
    const flags = unwrap(modules, { modules: { groups_enabled: true, workflows_enabled: false } });
    expect(flags).toEqual({ groups_enabled: true, workflows_enabled: false });
    expect(changedBody(modules, flags, { ...flags, workflows_enabled: true })).toEqual({ workflows_enabled: true });
  });

  it("never sends a key shown read only", () => {
    const read = { mode: "persist", engine: "v2" };
    expect(changedBody(browser, read, { mode: "persist", engine: "v3" })).toBeNull();
  });
});

describe("a model's capability words", () => {
  it.each([
    [{ id: "m" }, []],
    [{ id: "m", supports_image: false, supports_audio: false, supports_video: false }, []],
    [{ id: "m", supports_thinking: true, supported_efforts: ["low", "high"], reasoning_effort: "high" }, ["thinking", "efforts:low/high"]],
    [{ id: "m", reasoning_effort: "medium", supports_image: true, tier: "pro" }, ["efforts:medium", "image", "tier:pro"]],
    [{ id: "m", supports_audio: true, supports_video: true }, ["audio", "video"]],
  ])("%j", (model, want) => {
    expect(capabilities(model)).toEqual(want);
  });
});
